#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "services/jobs/out.hpp"
#include "state/workspace.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::generation {

// What every image of one batch shares.
struct BatchParams {
  std::optional<std::int64_t> seed;
  std::optional<double> ref_strength;
  std::optional<std::string> aspect_ratio;
  std::string style_prompt;
  // Only the shots without a selected image.
  bool only_pending = true;
};

// Starts the generation of the project's shots (only those without a selected image, unless
// told otherwise) without waiting for it; answers the new job, whose total is 1 when the
// project has any shot until the job has counted them.
jobs::BatchStartedOut generate_batch(const Workspace& workspace, const std::string& project_id,
                                     BatchParams params, const std::optional<std::string>& token);

// Generates the project's shots, at most 10 at a time; each shot's new image is selected as
// soon as it is made, whatever becomes of the others. Without a token every image is a local
// placeholder. Runs detached and reports per shot through the job table.
void run_batch_generate(std::string job_id, std::shared_ptr<db::Pool> pool,
                        std::filesystem::path storage_dir, std::string project_id,
                        BatchParams params, std::optional<std::string> access_token);

}  // namespace kivo::generation
