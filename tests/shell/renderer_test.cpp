#include "platform/renderer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

TEST(Renderer, PaintingWithoutTheGpuOnlyWhereNoneIsUsableAndNobodyChose) {
  using Settings = std::map<std::string, std::string>;
  const Settings none;
  const Settings no_compositing = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  const Settings cpu = {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"},
                        {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
  struct Case {
    const char* name;
    bool render_node;
    bool automation;
    Settings environment;
    const Settings& expected;
  };
  const Case cases[] = {
      {"no render node", false, false, {}, no_compositing},
      {"no render node, under automation", false, true, {}, cpu},
      {"render node", true, false, {}, none},
      {"render node, under automation", true, true, {}, none},
      {"unrelated variable", false, false, {{"WEBKIT_SHOW_FPS", "1"}}, no_compositing},
      {"user forces the GPU renderer", false, false, {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}, none},
      {"user disables it already", false, false, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, none},
      {"user turns compositing off", true, false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, none},
      {"user asks for shared memory",
       false,
       true,
       {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}},
       none},
      {"user chooses how Skia paints",
       false,
       true,
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}},
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings set;
    for (const auto& s :
         renderer_settings(c.render_node, c.automation, [&](const char* name) -> const char* {
           const auto it = c.environment.find(name);
           return it == c.environment.end() ? nullptr : it->second.c_str();
         }))
      set[s.name] = s.value;
    EXPECT_EQ(set, c.expected);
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
