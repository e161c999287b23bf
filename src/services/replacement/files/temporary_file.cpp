/*
 * Creates a uniquely named file, writes and flushes it, and then renames it to its final name.
 * Whoever holds the object owns the file on disk: until a rename succeeds, the destructor deletes
 * it. The moved_ flag carries that duty, set by a successful rename and by moving the object away.
 * Failures come back as error codes taken from errno.
 */
#include "services/replacement/files/temporary_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kivo::replacement {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::expected<TemporaryFile, std::error_code> TemporaryFile::create(
    const std::filesystem::path& folder, std::string_view suffix) {
  std::string pattern = (folder / ".tmpXXXXXX").string();
  pattern += suffix;
  // The call overwrites the six X's in place, so pattern holds the real name afterwards. The
  // suffix length tells it where they end: 4 for ".tmpXXXXXX.mp4".
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(last_error());
  return TemporaryFile(std::filesystem::path(pattern), runtime::UniqueFd(fd));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), moved_(other.moved_) {
  // The source gives up the file, or its destructor would delete what the new object now owns.
  other.moved_ = true;
}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (!moved_)
    ::unlink(path_.c_str());
}

std::expected<void, std::error_code> TemporaryFile::write_all(std::string_view bytes) {
  if (!fd_)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return std::unexpected(last_error());
    // A write may take fewer bytes than offered; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flushed before any rename, so that the final name does not come to stand for data that a power
  // loss could still take away.
  if (::fdatasync(fd_.get()) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> TemporaryFile::replace(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return std::unexpected(last_error());
  moved_ = true;
  return {};
}

std::expected<void, std::error_code> TemporaryFile::place_new(const std::filesystem::path& target) {
  // The kernel checks and renames in one step, leaving no gap in which another process could
  // create the target. If it exists the call fails and the temporary file is still removed on
  // destruction.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(last_error());
  moved_ = true;
  return {};
}

}  // namespace kivo::replacement
