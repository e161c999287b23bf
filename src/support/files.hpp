#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kivo::files {

// The whole file, or the system's error.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);
// What is left to read of an open file.
std::expected<std::string, std::error_code> read_rest(int fd);

// Creates or truncates the file and writes the bytes; a failed write removes what was written.
std::expected<void, std::error_code> write_file(const std::filesystem::path& file,
                                                std::string_view bytes);

}  // namespace kivo::files
