#include "services/image_projects/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "support/error.hpp"

namespace kivo::image_projects {
namespace {

constexpr const char* kLockFolder = ".image-project-locks";

AppError lock_failure(const std::error_code& ec) {
  return AppError::error("无法锁定图片项目：" + ec.message());
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::filesystem::path lock_file_path(const std::filesystem::path& storage_dir,
                                     const Uuid& project_id) {
  // Only the parsed id becomes the name, so no text of the caller's shapes the path.
  return storage_dir / kLockFolder / project_id.hyphenated();
}

std::optional<ProjectLock> try_lock_project(const std::filesystem::path& storage_dir,
                                            const Uuid& project_id) {
  const auto path = lock_file_path(storage_dir, project_id);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    throw lock_failure(ec);

  runtime::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!file)
    throw lock_failure(last_error());
  int rc = 0;
  do {
    rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0)
    return ProjectLock(std::move(file));
  if (errno == EWOULDBLOCK)
    return std::nullopt;
  throw lock_failure(last_error());
}

ProjectLock lock_project(const std::filesystem::path& storage_dir, const Uuid& project_id) {
  auto lock = try_lock_project(storage_dir, project_id);
  if (!lock)
    throw AppError::error("项目正在处理图片，请稍后重试");
  return *std::move(lock);
}

}  // namespace kivo::image_projects
