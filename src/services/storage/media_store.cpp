/*
 * Keeps media files in a folder under generated names, which serve as their storage keys. Saving
 * makes a key and writes the file; reading and deleting take a key back and check its form before
 * joining it to the folder. The cleanup applies the same check to the names behind temporary
 * files.
 */
#include "services/storage/media_store.hpp"

#include <array>

#include "support/files.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::storage {

namespace {

constexpr std::size_t kKeyDigits = 32;
constexpr std::array<std::string_view, 6> kExtensions = {"png",  "svg",  "jpg",
                                                         "jpeg", "webp", "mp4"};

}  // namespace

std::expected<std::string, std::error_code> try_save_image(const std::filesystem::path& folder,
                                                           std::string_view bytes,
                                                           std::string_view extension) {
  // Both ".PNG" and "PNG" end up as "png". The extension is not checked here, so it must be one of
  // kExtensions for the key to be readable later.
  while (extension.starts_with('.'))
    extension.remove_prefix(1);
  const std::string key = new_simple_id() + "." + text::to_lower_ascii(extension);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(ec);

  if (auto written = files::write_file(folder / key, bytes, 0666); !written)
    return std::unexpected(written.error());
  return key;
}

void remove_unfinished_writes(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename();
    const auto stored = files::name_of_temporary(name);
    if (stored && is_valid_filename(*stored)) {
      // A separate error code keeps one failed removal from ending the loop, which stops once ec
      // is set.
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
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
  // The length test comes first so that index 32 exists; the shortest key accepted has 32 + 1 + 3
  // = 36 characters.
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
