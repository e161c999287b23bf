#pragma once

#include <expected>
#include <filesystem>

namespace kivo::platform {

// One running program per data root: an exclusive flock on a file in it, held for the whole
// run and released by the kernel when the process ends (or execs a restart).
class InstanceLock {
 public:
  enum class Refusal { running_elsewhere, unusable_folder };
  // Creates the data root (0700) when missing.
  static std::expected<InstanceLock, Refusal> acquire(const std::filesystem::path& data_root);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kivo::platform
