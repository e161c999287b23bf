#pragma once

#include <sys/types.h>
#include <expected>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kivo::files {

// The whole file, or the system's error.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);
// What is left to read of an open file.
std::expected<std::string, std::error_code> read_rest(int fd);

// Writes every byte to an open file, however many writes that takes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Writes the bytes under the file's temporary name beside it, flushes them to the disk and
// renames them into place, so the file is either whole or as it was, however the writer ends.
// Any file of that name is replaced. A failed write leaves nothing behind; a killed writer
// leaves at most the temporary file.
std::expected<void, std::error_code> write_file(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode = 0644);

// A regular file, following symbolic links; anything that cannot be looked at counts as none.
bool is_existing_file(const std::filesystem::path& path);

// The temporary name write_file uses for a file name: "." name ".part", hidden.
std::string temporary_name(std::string_view name);
// The file name a temporary name of write_file stands for; none for any other name.
std::optional<std::string_view> name_of_temporary(std::string_view name);
// Whether `name` begins with `prefix` and the six letters or digits that mkstemp and its kin put
// for "XXXXXX"; what follows them is the caller's to check.
bool starts_as_made_from(std::string_view name, std::string_view prefix);
// Whether `name` is exactly what mkstemp and its kin make of `prefix` + "XXXXXX".
bool is_made_from(std::string_view name, std::string_view prefix);

}  // namespace kivo::files
