#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error.hpp"

namespace kivo::runtime {
class Platform;
}

namespace kivo::exports {

// A failed step of the copy into the chosen folder: the system's error, or one of ours with its
// own wording.
struct FileError {
  std::error_code code;
  std::string text;

  static FileError of(std::error_code code) { return {code, code.message()}; }
};

// Lets the user pick a folder (the picker titled with the label), asks before a same-named
// file is replaced, and copies the source there through a hidden temporary file that a rename
// moves into place; while it lives, a note in the account's export folder names it (see
// save_notes.hpp). The saved file's full path, or none when the user cancelled; throws AppError.
// The source is only read.
std::optional<std::string> save_export_to_folder(runtime::Platform& platform,
                                                 const std::filesystem::path& export_dir,
                                                 std::string_view label,
                                                 const std::filesystem::path& source,
                                                 std::string_view suggested_name);

// A stem that is safe as a file name on every desktop system: no separators, no control
// characters, no reserved device name, never empty.
std::string export_stem(std::string_view stem);

// The name of attempt n: "stem.ext", then "stem (n).ext", the stem cut so the name stays short.
std::string numbered_filename(std::string_view stem, std::string_view extension, std::uint32_t n);

AppError export_write_error(const FileError& error, bool replace);

}  // namespace kivo::exports
