#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// Generates the project's shots, at most 10 at a time; each shot's new image is selected as
// soon as it is made, whatever becomes of the others. Without a token every image is a local
// placeholder. Runs detached and reports per shot through the job table.
void run_batch_generate(std::string job_id, std::shared_ptr<db::Pool> pool,
                        std::filesystem::path storage_dir, std::string project_id,
                        BatchParams params, std::optional<std::string> access_token);

}  // namespace kivo::generation
