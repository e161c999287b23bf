/*
 * Reads whole files, replaces files by way of a temporary one, and builds and recognises temporary
 * names. read_file opens a descriptor and leaves the reading to read_rest; write_file sends its
 * bytes through write_all, then flushes, renames and flushes the folder, in that order. System
 * failures come back as error codes taken from errno.
 */
#include "support/files.hpp"

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::files {
namespace {

// Call it straight after the failed call, before another one can overwrite errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Owns a descriptor and closes it at the end of the scope; a negative one, from a failed open, is
// left alone. Copying is deleted because two owners would close the same number twice.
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

// Starts at the descriptor's current offset and leaves closing it to the caller.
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

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(last_error());
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode) {
  // A bare name such as "a.txt" has an empty parent, which could not be opened for the flush
  // below.
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const auto temporary = folder / temporary_name(file.filename().native());
  // Takes the error as a value, read before unlink can change errno.
  const auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  {
    // O_TRUNC reuses what a killed writer left; O_NOFOLLOW makes the open fail on a symbolic link
    // instead of writing through it.
    OpenFile fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
      return std::unexpected(last_error());
    if (auto written = write_all(fd.get(), bytes); !written)
      return fail(written.error());
    // On the disk before the name: after a crash the name holds the whole file or nothing.
    if (::fsync(fd.get()) != 0)
      return fail(last_error());
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    return fail(last_error());
  // The new name itself, so that a row written next never names a file a crash took back.
  OpenFile directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) {
    const auto error = last_error();
    ::unlink(file.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::string temporary_name(std::string_view name) {
  return "." + std::string(name) + ".part";
}

std::optional<std::string_view> name_of_temporary(std::string_view name) {
  // The dot and ".part" take six characters, so a longer name is needed for anything to remain:
  // ".a.txt.part" has 11 and gives the 5 of "a.txt".
  if (name.size() <= 6 || !name.starts_with('.') || !name.ends_with(".part"))
    return std::nullopt;
  // A view into the argument, valid only as long as the caller's text.
  return name.substr(1, name.size() - 6);
}

// What mkstemp and its kin put for "XXXXXX".
constexpr std::size_t kRandomChars = 6;

bool starts_as_made_from(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() < prefix.size() + kRandomChars)
    return false;
  const std::string_view random = name.substr(prefix.size(), kRandomChars);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool is_made_from(std::string_view name, std::string_view prefix) {
  // With the prefix "up-", "up-a1B2c3" passes at 3 + 6 characters, while "up-a1B2c3.tmp" passes
  // only starts_as_made_from.
  return name.size() == prefix.size() + kRandomChars && starts_as_made_from(name, prefix);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

}  // namespace kivo::files
