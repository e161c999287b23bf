#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testkit/command_harness.hpp"

namespace kivo::bench {

// One workspace whose replacement clip has a sparse source.mp4 of the given size, and the
// address the workspace-file scheme serves it at.
struct SparseClip {
  static constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

  testkit::CommandHarness core;
  testkit::Session session = core.open_account();
  std::filesystem::path file;
  std::string asset_path;

  explicit SparseClip(std::uint64_t bytes) {
    const auto ws = core.state().workspace(*Uuid::parse(session.id));
    const std::filesystem::path folder = ws->video_replacement_dir / std::string(kClip);
    std::filesystem::create_directories(folder);
    file = folder / "source.mp4";
    std::ofstream(file, std::ios::binary).close();
    std::filesystem::resize_file(file, bytes);
    asset_path = "/" + session.id + "_" + std::string(kClip) + "_source.mp4";
  }
};

}  // namespace kivo::bench
