/*
 * Works out which WebKit drawing variables this machine needs and puts them into the environment.
 * choose_renderer probes with has_render_node, passes the result to renderer_settings and writes
 * what comes back; renderer_settings itself sees the environment only through `lookup`.
 */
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
    "WEBKIT_FORCE_COMPOSITING_MODE",    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

}  // namespace

bool has_render_node(const fs::path& dri_folder) {
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing; the loop ends and the
  // answer is false.
  for (fs::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!std::string_view(it->path().filename().c_str()).starts_with("renderD"))
      continue;
    struct stat node {};
    if (::stat(it->path().c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
      continue;
    // The node may exist while its permissions shut this process out, so only an actual open for
    // reading and writing counts.
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

std::vector<EnvironmentSetting> renderer_settings(
    bool render_node, bool automation, const std::function<const char*(const char*)>& lookup) {
  for (const char* name : kRendererVariables) {
    // Only null means unset: a variable with an empty value also counts as the user's choice and
    // suppresses all settings.
    if (lookup(name))
      return {};
  }
  if (render_node)
    return {};
  if (automation)
    return {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
  return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

void choose_renderer(bool automation) {
  for (const auto& setting : renderer_settings(has_render_node("/dev/dri"), automation,
                                               [](const char* name) { return std::getenv(name); }))
    ::setenv(setting.name, setting.value, 0);
}

}  // namespace kivo::platform
