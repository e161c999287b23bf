#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::files {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file) {
  OpenFile fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(last_error());
  return read_rest(fd.get());
}

std::expected<std::string, std::error_code> read_rest(int fd) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_error());
    }
    if (n == 0)
      return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& file,
                                                std::string_view bytes) {
  OpenFile fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    return std::unexpected(last_error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const auto error = last_error();
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      return std::unexpected(error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kivo::files
