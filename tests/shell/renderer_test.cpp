#include "platform/renderer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

TEST(Renderer, SoftwarePainterOnlyWhereNoGpuAndNobodyChose) {
  struct Case {
    const char* name;
    bool render_node;
    std::map<std::string, std::string> environment;
    bool software;
  };
  const Case cases[] = {
      {"no render node", false, {}, true},
      {"render node", true, {}, false},
      {"unrelated variable", false, {{"WEBKIT_SHOW_FPS", "1"}}, true},
      {"user forces the GPU renderer", false, {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}, false},
      {"user disables it already", false, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, false},
      {"user turns compositing off", true, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setting = renderer_setting(c.render_node, [&](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    });
    ASSERT_EQ(setting.has_value(), c.software);
    if (setting) {
      EXPECT_STREQ(setting->name, "WEBKIT_DISABLE_DMABUF_RENDERER");
      EXPECT_STREQ(setting->value, "1");
    }
  }
}

TEST(Renderer, ARenderNodeIsACharacterDeviceThatOpens) {
  const fs::path dri = fs::temp_directory_path() / ("kivo-dri-" + std::to_string(::getpid()));
  fs::create_directories(dri);
  EXPECT_FALSE(has_render_node(dri));
  EXPECT_FALSE(has_render_node(dri / "missing"));
  std::ofstream(dri / "renderD128") << "not a device";
  EXPECT_FALSE(has_render_node(dri));
  // A character device that opens, as a render node does.
  fs::create_symlink("/dev/null", dri / "card0");
  EXPECT_FALSE(has_render_node(dri));
  fs::create_symlink("/dev/null", dri / "renderD129");
  EXPECT_TRUE(has_render_node(dri));
  fs::remove_all(dri);
}

}  // namespace
}  // namespace kivo::platform
