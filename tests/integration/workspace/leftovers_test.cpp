/*
 * Checks the clean-up of work files that an interrupted run left behind. The first test plants
 * file names by hand, some that must go and some close to them that must stay, and compares the
 * disk after the next open. The second kills a real child process in the middle of a save into a
 * folder outside the workspace. Both call core.restart() before they open the account again,
 * because the clean-up belongs to the first open of a run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/child_process.hpp"
#include "runtime/unique_fd.hpp"
#include "services/image_projects/lock.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"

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
  // A copy and not a pointer, so the paths are still at hand after the restart.
  const Workspace ws = *core.state().workspace(*Uuid::parse(session.id));
  const std::string clip_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  const fs::path clip = ws.video_replacement_dir / clip_id;
  const fs::path batch = clip / "batch-0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path joins = ws.storage_dir.parent_path() / ".film-join";
  const std::string film = "film-0123456789abcdef0123456789abcdef";
  const std::string parked = "0123456789abcdef0123456789abcdef";
  const fs::path picked = core.root() / "user" / "holiday.mp4";
  write_file(picked, "the user's video");

  // The .norm entries and the import entry put a file inside a folder, so the clean-up has to deal
  // with folders that are not empty. The lock file among these has no holder, unlike the one taken
  // below.
  const fs::path left[] = {
      ws.video_replacement_dir / "import-Ab12Cd" / "source.mp4",
      clip / ".tmpAb12Cd.mp4",
      clip / ".tmpXy98Zz",
      clip / ".tmpQw12Er.concat.txt",
      clip / ".tmpQw12Er.norm" / "0000.mp4",
      clip / "depth.mp4.tmp",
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
  // Most of these are near misses of a name above. import-notes has five characters after the dash
  // where import-Ab12Cd has six, .tmp12 has two where .tmpXy98Zz has six, and film-notes and
  // report lack the 32 hex digits. In not-a-clip the file name would match, but the folder name is
  // no uuid.
  const fs::path kept[] = {
      picked,
      ws.video_replacement_dir / "import-notes" / "a.txt",
      clip / "source.mp4",
      clip / "clip.json",
      clip / "depth.mp4",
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
  // The picked file already has its own content and must not be overwritten.
  for (const auto& path : kept)
    if (path != picked)
      write_file(path);
  // The link leads out to the user's file: removing the import folder has to remove the link
  // itself and not follow it.
  fs::create_symlink(picked, ws.video_replacement_dir / "import-Ab12Cd" / "picked-video");

  core.restart();
  const Uuid held_id = *Uuid::parse("8c3a2f5e-1b4d-4e6f-9a7b-0c1d2e3f4a5b");
  // Taken after the restart and before the open, so the lock is held while the clean-up runs. The
  // variable has to live to the end of the test, since dropping it would give the lock up.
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

// Gives bare names in whatever order the system lists them, so a caller that compares whole lists
// sorts first.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename());
  return out;
}

// A save into the user's folder killed in the middle of its copy leaves its hidden file there,
// where nothing of the program looks; the next run's first open removes it, by the note the save
// kept in the account's export folder, and touches nothing else in that folder.
TEST(WorkspaceLeftovers, ASaveKilledInItsCopyLeavesNothingInTheChosenFolder) {
  CommandHarness core;
  const Session session = core.open_account();
  const Workspace ws = *core.state().workspace(*Uuid::parse(session.id));
  const fs::path folder = core.root() / "user" / "films";
  fs::create_directories(folder);
  write_file(folder / "旧成片.mp4", "the user's film");
  write_file(folder / ".kivo-export-notes", "the user's file");
  const fs::path source = core.root() / "source.pipe";
  // With a named pipe as the source, the test decides how far the copy gets: the child blocks on
  // an empty pipe as long as a writer has it open.
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);

  // The helper program is expected in the same folder as the running test binary.
  const auto holder = fs::read_symlink("/proc/self/exe").parent_path() / "kivo-test-save-holder";
  auto child = runtime::ChildProcess::spawn(
      {.program = holder.string(),
       .args = {ws.export_dir.string(), source.string(), folder.string()}});
  ASSERT_TRUE(child);
  const auto pid = child->read_line(std::chrono::seconds(10));
  ASSERT_EQ(pid.status, runtime::LineRead::Status::kLine);
  // Opening a pipe for writing blocks until someone opens it for reading, so after this line the
  // child has the source open. The descriptor must stay open, because closing it would end the
  // input and let the copy finish.
  const runtime::UniqueFd writer(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  // 4096 bytes fit into an empty pipe on Linux, so the single write below is not cut short.
  const std::string part(4096, 'v');
  ASSERT_EQ(::write(writer.get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
  // The hidden copy is known by its name of 19 bytes. The planted names have 13 bytes, three
  // Chinese characters of 3 bytes each plus ".mp4", and 18 bytes. A size of 4096 means that all
  // the bytes sent so far have arrived.
  const auto copying = [&] {
    for (const auto& name : entries(folder))
      if (name.string().size() == 19 && fs::file_size(folder / name) == part.size())
        return true;
    return false;
  };
  ASSERT_TRUE(eventually(copying, std::chrono::seconds(10)));
  ::kill(std::stoi(pid.line), SIGKILL);
  // SIGKILL cannot be caught, so the save gets no chance to tidy up. Waiting makes sure the child
  // is gone before the folder is counted: two planted files and the hidden copy make 3.
  child->wait();
  ASSERT_EQ(entries(folder).size(), 3u) << "the copy's hidden file is left";

  core.restart();
  core.open_account();
  auto left = entries(folder);
  // The leading dot is a smaller byte than the first one of the Chinese name, which gives the
  // order expected below.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<fs::path>{".kivo-export-notes", "旧成片.mp4"}));
  // The note goes as well once it has served to find the hidden file.
  EXPECT_TRUE(entries(ws.export_dir).empty());
}

}  // namespace
}  // namespace kivo::testkit
