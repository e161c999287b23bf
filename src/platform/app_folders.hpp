#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::platform {

struct AppFolders {
  std::filesystem::path data;       // $XDG_DATA_HOME/<identifier>
  std::filesystem::path cache;      // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path resources;  // beside the program, else <prefix>/share/kivoland/resources
};

// Resolves the folders of the application named `identifier`; an error text when the home
// folder cannot be found. `executable` is the running program's path.
std::expected<AppFolders, std::string> resolve_app_folders(std::string_view identifier,
                                                           const std::filesystem::path& executable);

// The running program's own path (/proc/self/exe).
std::filesystem::path running_executable();

}  // namespace kivo::platform
