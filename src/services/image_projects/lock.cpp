#include "services/image_projects/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An exclusive lock over the whole file. Open-file-description locks belong to the open file, as
// flock's do, and can also be tested without being taken.
struct flock whole_file_write_lock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

int fcntl_lock(int fd, int command, struct flock& lock) {
  int rc = 0;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::filesystem::path lock_file_path(const std::filesystem::path& storage_dir,
                                     const Uuid& project_id) {
  // Only the parsed id becomes the name, so no text of the caller's shapes the path.
  return storage_dir / kLockFolder / project_id.hyphenated();
}

ProjectLock::~ProjectLock() {
  if (file_)
    ::unlink(path_.c_str());
}

std::optional<ProjectLock> try_lock_project(const std::filesystem::path& storage_dir,
                                            const Uuid& project_id) {
  const auto path = lock_file_path(storage_dir, project_id);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    throw lock_failure(ec);

  for (;;) {
    runtime::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file)
      throw lock_failure(last_error());
    struct flock lock = whole_file_write_lock();
    if (fcntl_lock(file.get(), F_OFD_SETLK, lock) != 0) {
      if (errno == EAGAIN || errno == EACCES)
        return std::nullopt;
      throw lock_failure(last_error());
    }
    // The holder before may have removed the file between our open and our lock.
    struct stat held {};
    struct stat named {};
    if (::fstat(file.get(), &held) != 0)
      throw lock_failure(last_error());
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      return ProjectLock(path, std::move(file));
  }
}

bool project_locked(const std::filesystem::path& storage_dir, const Uuid& project_id) {
  runtime::UniqueFd file(
      ::open(lock_file_path(storage_dir, project_id).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT)
      return false;  // never locked
    throw lock_failure(last_error());
  }
  struct flock lock = whole_file_write_lock();
  if (fcntl_lock(file.get(), F_OFD_GETLK, lock) != 0)
    throw lock_failure(last_error());
  return lock.l_type != F_UNLCK;
}

ProjectLock lock_project(const std::filesystem::path& storage_dir, const Uuid& project_id) {
  auto lock = try_lock_project(storage_dir, project_id);
  if (!lock)
    throw AppError::error("项目正在处理图片，请稍后重试");
  return *std::move(lock);
}

void remove_unheld_locks(const std::filesystem::path& storage_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(storage_dir / kLockFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto id = Uuid::parse(it->path().filename().string());
    if (!id || it->path().filename() != id->hyphenated())
      continue;
    try {
      (void)try_lock_project(storage_dir, *id);  // taken and dropped: removed
    } catch (const AppError&) {
      // A file that cannot be locked is left as it is.
    }
  }
}

}  // namespace kivo::image_projects
