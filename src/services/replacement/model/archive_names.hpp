#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::replacement {

// The entry names of a zip archive's central directory, byte for byte and in order. libzip turns
// a NUL inside a name into a space before anyone sees it, so a name with a NUL can only be found
// here. An error text when the archive's end records or directory do not read.
std::expected<std::vector<std::string>, std::string> raw_entry_names(
    const std::filesystem::path& archive);

}  // namespace kivo::replacement
