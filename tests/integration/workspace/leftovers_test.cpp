#include <gtest/gtest.h>

#include <fstream>

#include "services/image_projects/lock.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A run that ended in the middle of its long operations leaves their work files; the next run
// removes them when it first opens the workspace, and nothing else: not the user's picked file,
// not the finished files beside them, not a name the program does not make, not a lock held.
TEST(WorkspaceLeftovers, GoAtTheFirstOpenOfTheNextRun) {
  CommandHarness core;
  const Session session = core.open_account();
  const Workspace ws = *core.state().workspace(*Uuid::parse(session.id));
  const std::string clip_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  const fs::path clip = ws.video_replacement_dir / clip_id;
  const fs::path batch = clip / "batch-0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path joins = ws.storage_dir.parent_path() / ".film-join";
  const std::string film = "film-0123456789abcdef0123456789abcdef";
  const std::string parked = "0123456789abcdef0123456789abcdef";
  const fs::path picked = core.root() / "user" / "holiday.mp4";
  write_file(picked, "the user's video");

  const fs::path left[] = {
      ws.video_replacement_dir / "import-Ab12Cd" / "source.mp4",
      clip / ".tmpAb12Cd.mp4",
      clip / ".tmpXy98Zz",
      clip / ".tmpQw12Er.concat.txt",
      clip / ".tmpQw12Er.norm" / "0000.mp4",
      clip / "depth-mini.mp4.tmp",
      clip / "clip.json.tmp",
      clip / "track-positions.json.tmp",
      clip / "cloud-result.mp4",
      clip / "result-working.mp4",
      batch / ".tmpZz11Yy.mp4",
      batch / "concat.txt",
      ws.storage_dir / ".image-project-locks" / "0f8fad5b-d9cb-469f-a165-70867728950e",
      joins / (film + ".mp4"),
      joins / (film + ".concat.txt"),
      joins / (film + ".norm") / "0000.mp4",
      ws.export_dir / (parked + ".png"),
      ws.export_dir / ("." + parked + ".zip.part"),
  };
  const fs::path kept[] = {
      picked,
      ws.video_replacement_dir / "import-notes" / "a.txt",
      clip / "source.mp4",
      clip / "clip.json",
      clip / "depth-mini.mp4",
      clip / "result.mp4",
      clip / "notes.json.tmp",
      clip / ".tmp12",
      batch / "part-0f8fad5b-d9cb-469f-a165-70867728950e-v2.mp4",
      ws.video_replacement_dir / "not-a-clip" / ".tmpAb12Cd.mp4",
      joins / "film-notes.mp4",
      ws.export_dir / "report.png",
  };
  for (const auto& path : left)
    write_file(path);
  for (const auto& path : kept)
    if (path != picked)
      write_file(path);
  fs::create_symlink(picked, ws.video_replacement_dir / "import-Ab12Cd" / "picked-video");

  core.restart();
  const Uuid held_id = *Uuid::parse("8c3a2f5e-1b4d-4e6f-9a7b-0c1d2e3f4a5b");
  const auto held = image_projects::try_lock_project(ws.storage_dir, held_id);
  ASSERT_TRUE(held);
  core.open_account();

  for (const auto& path : left)
    EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_FALSE(fs::exists(ws.video_replacement_dir / "import-Ab12Cd"));
  for (const auto& path : kept)
    EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(image_projects::lock_file_path(ws.storage_dir, held_id)));
}

}  // namespace
}  // namespace kivo::testkit
