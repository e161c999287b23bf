#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kivo::db {
class Pool;
}

namespace kivo::video {

// Gives a project its cover once: the first frame of its finished segment with the lowest group
// index, stored as JPEG. Returns the cover key afterwards (the one it had, or the new one), or
// none. Never throws: a failed attempt leaves the project without a cover for a later try, with
// a notice on standard error when the frame could not be taken or stored.
std::optional<std::string> ensure_project_cover(const std::filesystem::path& storage_dir,
                                                const db::Pool& pool,
                                                const std::string& project_id);

// Runs ensure_project_cover as a detached task, unless a task started here for the same project
// of the same workspace is still running.
void start_cover_task(std::filesystem::path storage_dir, std::shared_ptr<db::Pool> pool,
                      std::string project_id);

}  // namespace kivo::video
