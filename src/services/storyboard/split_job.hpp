#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "services/jobs/out.hpp"
#include "state/workspace.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::storyboard {

// Checks the request and starts the split of the project's script (or of the given one, which
// is not saved) without waiting for it; answers the new job.
jobs::BatchStartedOut split_storyboard(const Workspace& workspace, const std::string& project_id,
                                       const std::optional<std::string>& script,
                                       const std::optional<std::string>& token);

// The storyboard split: has the cloud model cut the script into shots, replaces the project's
// storyboard with them and settles the billed request, whatever the outcome. Runs detached and
// reports only through the job table.
void run_split(std::string job_id, std::shared_ptr<db::Pool> pool,
               std::filesystem::path storage_dir, std::string project_id, std::string script,
               std::string access_token);

}  // namespace kivo::storyboard
