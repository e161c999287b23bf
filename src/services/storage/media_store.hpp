#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kivo::storage {

// Stores the bytes under a new storage key ("<32 hex digits>.<extension>") in the folder,
// creating it with its parents. The key names the whole file or nothing, also when the process
// ends part way (a temporary file may stay, see remove_unfinished_writes); the file system's
// error comes back unchanged for the caller to word.
std::expected<std::string, std::error_code> try_save_image(const std::filesystem::path& folder,
                                                           std::string_view bytes,
                                                           std::string_view extension);

// Removes what stores cut short by the end of a process left behind: the hidden temporary
// files of storage keys (see files::write_file). Nothing else is touched; failures are ignored.
void remove_unfinished_writes(const std::filesystem::path& folder);

// Removes the key's file; an invalid key, a missing file or any other failure is ignored.
void delete_image(const std::filesystem::path& folder, std::string_view key);

// The bytes of a stored file; none when the key is no valid storage key or the file cannot be
// read, so a key taken from a row never becomes a path outside the folder.
std::optional<std::string> read_stored(const std::filesystem::path& folder, std::string_view key);

// True exactly for 32 digits 0-9a-f, a full stop and png, svg, jpg, jpeg, webp or mp4, all in
// lower case. Such a key never names anything outside its folder.
bool is_valid_filename(std::string_view text);

}  // namespace kivo::storage
