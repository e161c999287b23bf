#pragma once

#include <filesystem>
#include <optional>

#include "runtime/unique_fd.hpp"
#include "support/ids.hpp"

namespace kivo::image_projects {

// An exclusive advisory lock on the project's lock file, held while the open file lives. It
// belongs to the open file, so a second attempt fails even inside this process. The file goes
// with the lock: a holder removes it before letting go, and a taker keeps a lock only on the file
// that still bears the name.
class ProjectLock {
 public:
  ProjectLock(std::filesystem::path path, runtime::UniqueFd file)
      : path_(std::move(path)), file_(std::move(file)) {}
  ProjectLock(ProjectLock&& other) noexcept = default;
  ProjectLock& operator=(ProjectLock&&) = delete;
  ~ProjectLock();

 private:
  std::filesystem::path path_;
  runtime::UniqueFd file_;
};

// The lock file of the project: its canonical id inside "<storage>/.image-project-locks".
std::filesystem::path lock_file_path(const std::filesystem::path& storage_dir,
                                     const Uuid& project_id);

// The held lock, or none when another holder has it. AppError "无法锁定图片项目：…" when the
// folder or the file cannot be made or the lock fails otherwise. Never waits.
std::optional<ProjectLock> try_lock_project(const std::filesystem::path& storage_dir,
                                            const Uuid& project_id);

// Whether another holder has the lock right now, found without taking it, so a look at the
// project never makes a generation or reference save arriving at that moment fail. AppError
// "无法锁定图片项目：…" when the file exists but cannot be tested.
bool project_locked(const std::filesystem::path& storage_dir, const Uuid& project_id);

// The same, with a held lock refused as "项目正在处理图片，请稍后重试".
ProjectLock lock_project(const std::filesystem::path& storage_dir, const Uuid& project_id);

// Removes the lock files an earlier run left, leaving any that is held.
void remove_unheld_locks(const std::filesystem::path& storage_dir);

}  // namespace kivo::image_projects
