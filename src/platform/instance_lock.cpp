/*
 * Takes a non-blocking flock on a file in the data root; the lock lives as long as the descriptor
 * that InstanceLock owns, so the caller must keep the object.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kivo::platform {

std::expected<InstanceLock, InstanceLock::Refusal> InstanceLock::acquire(
    const std::filesystem::path& data_root) {
  std::error_code ec;
  if (!std::filesystem::exists(data_root, ec)) {
    std::filesystem::create_directories(data_root, ec);
    ::chmod(data_root.c_str(), 0700);
  }
  const auto file = data_root / "kivoland.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(Refusal::unusable_folder);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may overwrite errno.
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return std::unexpected(busy ? Refusal::running_elsewhere : Refusal::unusable_folder);
  }
  return InstanceLock(fd);
}

// The moved-from object is left with -1, so its destructor does not close the descriptor and drop
// the lock.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

}  // namespace kivo::platform
