#include "platform/renderer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Variables by which a user (or a test) already tells WebKit how to draw.
constexpr const char* kRendererVariables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER",   "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE",
};

}  // namespace

bool has_render_node(const fs::path& dri_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!std::string_view(it->path().filename().c_str()).starts_with("renderD"))
      continue;
    struct stat node {};
    if (::stat(it->path().c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
      continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

std::optional<EnvironmentSetting> renderer_setting(
    bool render_node, const std::function<const char*(const char*)>& lookup) {
  for (const char* name : kRendererVariables) {
    if (lookup(name))
      return std::nullopt;
  }
  if (render_node)
    return std::nullopt;
  return EnvironmentSetting{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
}

void choose_renderer() {
  const auto setting = renderer_setting(has_render_node("/dev/dri"),
                                        [](const char* name) { return std::getenv(name); });
  if (setting)
    ::setenv(setting->name, setting->value, 0);
}

}  // namespace kivo::platform
