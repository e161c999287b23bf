#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace kivo::platform {

// The web view's renderer. WebKit's default draws through the GPU (DMA-BUF buffers shared
// between its processes); where no GPU is usable it runs on Mesa's software rasteriser, whose
// shaders take seconds of CPU to compile at a start with an empty shader cache, and still
// delay every start with a full one. Without that renderer WebKit paints without compositing:
// the same picture in a fraction of the time, so the program takes it where the machine has no
// render node. A web view painting so never finishes a snapshot, which the window's automation
// takes; under automation the renderer stays and paints on the CPU into shared memory instead.
struct EnvironmentSetting {
  const char* name;
  const char* value;
};

// Whether `dri_folder` holds a DRM render node (renderD*) this process can open.
bool has_render_node(const std::filesystem::path& dri_folder);

// What to set before the web view exists: nothing where the GPU is usable or the environment
// already chooses the renderer (`lookup` reads it), else painting without the renderer, or on
// the CPU into shared memory under automation.
std::vector<EnvironmentSetting> renderer_settings(
    bool render_node, bool automation, const std::function<const char*(const char*)>& lookup);

// Applies the choice for this machine; called before any other thread runs, since it writes
// the environment the web view's processes inherit.
void choose_renderer(bool automation);

}  // namespace kivo::platform
