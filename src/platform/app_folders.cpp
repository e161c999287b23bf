/*
 * Works out where the application keeps its data and cache and where its resources lie. Each base
 * folder comes from its XDG variable or, failing that, from the home folder.
 */
#include "platform/app_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
  // An empty HOME counts as unset, and the user database is asked instead.
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

// The XDG base folder of `variable`; relative values are ignored, as the base-directory rules say.
std::optional<fs::path> xdg_base(const char* variable, const fs::path& below_home) {
  if (const char* value = std::getenv(variable); value && *value == '/')
    return fs::path(value);
  const auto home = home_folder();
  if (!home)
    return std::nullopt;
  return *home / below_home;
}

}  // namespace

std::expected<AppFolders, std::string> resolve_app_folders(std::string_view identifier,
                                                           const fs::path& executable) {
  const auto data = xdg_base("XDG_DATA_HOME", ".local/share");
  const auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
  // The home folder matters only for a base whose variable is unset or relative; with both
  // variables absolute this cannot fail.
  if (!data || !cache)
    return std::unexpected(std::string("无法确定用户主目录"));
  AppFolders folders{.data = *data / identifier, .cache = *cache / identifier, .resources = {}};
  const fs::path beside = executable.parent_path() / "resources";
  const fs::path installed =
      executable.parent_path().parent_path() / "share" / "kivoland" / "resources";
  std::error_code ec;
  // For /opt/k/bin/app this tries /opt/k/bin/resources, then takes /opt/k/share/kivoland/resources
  // without checking that it exists. The error code keeps a failed check from throwing; it counts
  // as no folder.
  folders.resources = fs::is_directory(beside, ec) ? beside : installed;
  return folders;
}

fs::path running_executable() {
  // A link that cannot be read gives an empty path, not an exception.
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

}  // namespace kivo::platform
