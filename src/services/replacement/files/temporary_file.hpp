#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "runtime/unique_fd.hpp"

namespace kivo::replacement {

// A hidden file ".tmp" + 6 random characters (+ suffix) made exclusively in a folder, so a reader
// never sees a half-written file of the feature under its real name. Removed when dropped unless
// it was moved into place.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, std::error_code> create(const std::filesystem::path& folder,
                                                              std::string_view suffix = "");
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  // Writes all the bytes through the handle made with the file and flushes them to the disk.
  std::expected<void, std::error_code> write_all(std::string_view bytes);
  // Closes the handle; the name stays reserved.
  void close() { fd_.reset(); }

  // Renames the file onto the target, replacing whatever is there.
  std::expected<void, std::error_code> replace(const std::filesystem::path& target);
  // Renames the file to the target only when no file of that name exists.
  std::expected<void, std::error_code> place_new(const std::filesystem::path& target);

 private:
  TemporaryFile(std::filesystem::path path, runtime::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  runtime::UniqueFd fd_;
  bool moved_ = false;
};

}  // namespace kivo::replacement
