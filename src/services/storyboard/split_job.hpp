#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kivo::db {
class Pool;
}

namespace kivo::storyboard {

// The storyboard split: has the cloud model cut the script into shots, replaces the project's
// storyboard with them and settles the billed request, whatever the outcome. Runs detached and
// reports only through the job table.
void run_split(std::string job_id, std::shared_ptr<db::Pool> pool,
               std::filesystem::path storage_dir, std::string project_id, std::string script,
               std::string access_token);

}  // namespace kivo::storyboard
