#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Unpacking the local model's runtime archive into its folder in the cache.
namespace kivo::replacement {

inline constexpr std::string_view kInterpreter = "python/bin/python3.12";
// Written into a runtime folder after everything else, so a folder a cache cleaner emptied half
// way is never taken for an installed runtime.
inline constexpr std::string_view kInstalledMarker = ".installed";

enum class InstallOutcome {
  kAlreadyInstalled,   // the archive was not opened
  kUnpacked,           // unpacked here, replacing an incomplete folder if one was in the way
  kUnpackedByAnother,  // another process's unpacking landed first and is kept
};

// Whether the runtime folder holds the interpreter and the completion marker.
bool is_installed_runtime(const std::filesystem::path& runtime_dir);

// Unpacks the archive into a temporary "runtime-XXXXXX" folder beside the target, then moves it
// into place in one rename. Entry names must stay inside the folder (no NUL, not absolute, no ".."
// climbing out); entries with an execute bit become 0755. An error text for the log on failure;
// no temporary folder is left behind.
std::expected<InstallOutcome, std::string> install_runtime(const std::filesystem::path& archive,
                                                           const std::filesystem::path& target);

}  // namespace kivo::replacement
