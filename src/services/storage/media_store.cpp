#include "services/storage/media_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/files.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::storage {

namespace {

constexpr std::size_t kKeyDigits = 32;
constexpr std::array<std::string_view, 6> kExtensions = {"png",  "svg",  "jpg",
                                                         "jpeg", "webp", "mp4"};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> try_save_image(const std::filesystem::path& folder,
                                                           std::string_view bytes,
                                                           std::string_view extension) {
  while (extension.starts_with('.'))
    extension.remove_prefix(1);
  const std::string key = new_simple_id() + "." + text::to_lower_ascii(extension);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(ec);

  const auto path = folder / key;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(last_error());
  std::error_code failure = write_all(fd, bytes);
  if (::close(fd) != 0 && !failure)
    failure = last_error();
  if (failure) {
    ::unlink(path.c_str());
    return std::unexpected(failure);
  }
  return key;
}

void delete_image(const std::filesystem::path& folder, std::string_view key) {
  // Keys come from rows, and a row's text must never reach outside the folder.
  if (!is_valid_filename(key))
    return;
  std::error_code ignored;
  std::filesystem::remove(folder / key, ignored);
}

std::optional<std::string> read_stored(const std::filesystem::path& folder, std::string_view key) {
  if (!is_valid_filename(key))
    return std::nullopt;
  auto bytes = files::read_file(folder / key);
  if (!bytes)
    return std::nullopt;
  return std::move(*bytes);
}

bool is_valid_filename(std::string_view text) {
  if (text.size() <= kKeyDigits + 1 || text[kKeyDigits] != '.')
    return false;
  for (const char c : text.substr(0, kKeyDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  const auto extension = text.substr(kKeyDigits + 1);
  for (const auto allowed : kExtensions) {
    if (extension == allowed)
      return true;
  }
  return false;
}

}  // namespace kivo::storage
