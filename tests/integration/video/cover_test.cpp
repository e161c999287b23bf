/*
 * Tests how a video project gets its cover image: a frame of a finished segment is written to the
 * storage folder and its key is put in the project's row. FFMPEG_PATH is pointed at a shell script
 * that logs its arguments, so tests can count the runs and read their options. A named pipe can
 * hold a run in the middle while the test changes the row, which is how the races are played out
 * in a fixed order. A use_ helper must come before the call under test, and a gated run ends only
 * through release() or its time limit.
 */
#include "services/video/cover.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>

#include "services/media/ffmpeg.hpp"
#include "services/storage/media_store.hpp"
#include "support/files.hpp"
#include "testkit/eventually.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testkit::ProjectRows;
using testkit::TestWorkspace;

// A file that cannot be read counts as having no lines.
std::size_t line_count(const fs::path& path) {
  const std::string text = files::read_file(path).value_or("");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A video project with a workspace, and a stand-in FFmpeg that records each run (its
// arguments, one line per run) and, while the gate is closed, waits before handing over to
// Debian's FFmpeg.
class Cover : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = rows_.project("video");
    log_ = ws_.root() / "runs.log";
    gate_ = ws_.root() / "gate";
  }
  // The variable belongs to the whole process, so leaving it set would point later tests at a
  // script in a workspace that is gone.
  void TearDown() override { ::unsetenv("FFMPEG_PATH"); }

  // The logging line comes before script_body, so a run is in the log before it waits at the gate.
  // The tests rely on this when they take runs() == 1 to mean that FFmpeg has been started and is
  // being held.
  void use_program(const std::string& script_body) {
    const fs::path program = ws_.root() / "fake-ffmpeg";
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // it can be run. A second call replaces the earlier script.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" >> '" << log_.string() << "'\n"
                           << script_body << "\n";
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("FFMPEG_PATH", program.c_str(), 1);
  }
  // With exec the shell is replaced by FFmpeg, so the caller sees FFmpeg's own exit status and
  // output.
  void use_recording_ffmpeg() { use_program("exec /usr/bin/ffmpeg \"$@\""); }
  // Runs wait until release() opens the gate.
  void use_gated_ffmpeg() {
    // Opening a pipe to read blocks until someone opens it to write, which is what holds the
    // script. mkfifo fails on an existing path, so call this once per test.
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
    use_program("read line < '" + gate_.string() + "'\nexec /usr/bin/ffmpeg \"$@\"");
  }
  // Opening the pipe to write blocks in turn until a run is reading, so this must be called only
  // when a run is at the gate or on its way there.
  void release() { std::ofstream(gate_) << "go\n"; }

  // Makes a real clip and a "done" row for it, and returns the storage key, not the id of the row.
  std::string finished_segment(std::int64_t group_index, const std::string& colour = "red") {
    const std::string key = testkit::storage_key("mp4");
    testkit::make_test_video(ws_.storage() / key, colour);
    rows_.segment(project_, group_index, {"s"}, "done", key);
    return key;
  }
  std::optional<std::string> stored_cover() {
    // A deleted project and a NULL column both come out as nullopt.
    return ws_.pool()
        .query_one<StoredCover>("SELECT cover_storage_key FROM projects WHERE id = ?", project_)
        .value_or(StoredCover{})
        .key;
  }
  std::optional<std::string> ensure() {
    return video::ensure_project_cover(ws_.storage(), ws_.pool(), project_);
  }
  // The first run creates the log, so a missing log means no runs.
  std::size_t runs() { return fs::exists(log_) ? line_count(log_) : 0; }

  struct StoredCover {
    std::optional<std::string> key;
    static StoredCover from_row(const db::Row& row) {
      return {row.optional_text("cover_storage_key")};
    }
  };

  // Must stay before rows_, which is initialised from its pool.
  TestWorkspace ws_;
  ProjectRows rows_{ws_.pool()};
  std::string project_;
  fs::path log_;
  fs::path gate_;
};

TEST_F(Cover, FirstFrameOfTheLowestGroupBecomesTheCover) {
  use_recording_ffmpeg();
  // The rows go in as groups 2, 0 and 1, so neither the order of insertion nor the lowest index
  // alone gives the right answer: group 0 failed, and group 1 must be chosen.
  const std::string later = finished_segment(2, "blue");
  rows_.segment(project_, 0, {"s"}, "failed", std::nullopt);
  const std::string first = finished_segment(1);

  const auto key = ensure();
  ASSERT_TRUE(key);
  EXPECT_TRUE(storage::is_valid_filename(*key));
  EXPECT_TRUE(key->ends_with(".jpg"));
  EXPECT_EQ(stored_cover(), key);
  // These two bytes open every JPEG file, which shows that a picture was written and not just a
  // name with the right ending.
  EXPECT_TRUE(files::read_file(ws_.storage() / *key).value_or("").starts_with("\xff\xd8"));
  const std::string run = files::read_file(log_).value_or("");
  EXPECT_NE(run.find(first), std::string::npos) << run;
  EXPECT_EQ(run.find(later), std::string::npos) << run;
  // FFmpeg applies options to the file that follows them, so these limits act on the input only
  // when they stand before -i.
  EXPECT_NE(run.find("-protocol_whitelist file,pipe -format_whitelist mov,mp4,m4a,3gp,3g2,mj2 "
                     "-max_pixels 16777216 -i "),
            std::string::npos)
      << run;
}

TEST_F(Cover, ExistingCoverIsKeptWithoutRunningFfmpeg) {
  use_recording_ffmpeg();
  // A usable segment is present, so having no runs is due to the existing cover and not to a lack
  // of video.
  finished_segment(0);
  for (const std::string& existing :
       std::vector<std::string>{"", "abc", testkit::storage_key("jpg")}) {
    SCOPED_TRACE(existing);
    rows_.set(project_, "cover_storage_key = ?", existing);
    EXPECT_EQ(ensure(), existing);
  }
  EXPECT_EQ(runs(), 0u);
}

TEST_F(Cover, NothingToTakeAFrameFrom) {
  use_recording_ffmpeg();
  // One row has a key but is not done, the other is done but has no key; a frame needs both.
  rows_.segment(project_, 0, {"s"}, "processing", testkit::storage_key("mp4"));
  rows_.segment(project_, 1, {"s"}, "done", std::nullopt);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ensure(), std::nullopt);
  // Having nothing to work from is not a failure, so no notice is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A key from the row that could name a file outside the media store is never opened.
  rows_.segment(project_, 0, {"s"}, "done", "../" + testkit::storage_key("mp4"));
  EXPECT_EQ(ensure(), std::nullopt);
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(stored_cover(), std::nullopt);
}

TEST_F(Cover, FailedFrameRunsLeaveANoticeAndNoCover) {
  finished_segment(0);
  struct Case {
    std::string name;
    std::string script;
    std::string notice_detail;
    bool executable = true;
  };
  // Exit status 0 is not enough: without a picture file the run still counts as failed. The first
  // script also shows how the notice is made, with the spaces at both ends trimmed and the inner
  // line break kept.
  const Case cases[] = {
      {"status 0 without output", "echo '  第一行\n最后的诊断  ' >&2\nexit 0",
       "截取封面失败: 第一行\n最后的诊断"},
      {"status 1", "echo 'moov atom not found' >&2\nexit 1", "截取封面失败: moov atom not found"},
      {"cannot start", "exit 0", "截取封面启动失败: Permission denied", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_program(c.script);
    // Has to follow use_program(), which makes the script executable each time.
    if (!c.executable)
      fs::permissions(ws_.root() / "fake-ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ensure(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "项目 " + project_ + " 截取封面失败(已忽略):" + c.notice_detail + "\n");
    EXPECT_EQ(stored_cover(), std::nullopt);
  }
  // The one file is the segment's clip, so the failed runs left no picture behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws_.storage()), {}), 1);
}

TEST_F(Cover, MissingFfmpegIsNoticed) {
  finished_segment(0);
  testkit::ScopedSettings settings;
  // Both places to look for the program must be empty, or the installed one would be used.
  settings->ffmpeg.system_program = ws_.root() / "not-installed";
  ::setenv("FFMPEG_PATH", (ws_.root() / "no-such-ffmpeg").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ensure(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "项目 " + project_ + " 截取封面失败(已忽略):视频合成组件缺失，请重新安装应用\n");
}

TEST_F(Cover, FrameRunOverItsTimeLimitIsKilled) {
  testkit::ScopedSettings settings;
  settings->ffmpeg.cover_frame_timeout = std::chrono::milliseconds(50);
  use_gated_ffmpeg();
  // The gate is never opened here, so only the 50ms limit can end the run. The script prints no
  // diagnostics, which is why the notice ends after the colon.
  finished_segment(0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ensure(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "项目 " + project_ + " 截取封面失败(已忽略):截取封面失败: \n");
  EXPECT_EQ(stored_cover(), std::nullopt);
}

TEST_F(Cover, ProjectDeletedWhileFfmpegRunsLeavesNoFile) {
  use_gated_ffmpeg();
  const std::string video = finished_segment(0);
  // ensure() blocks while the gate is closed, so it needs its own thread.
  auto attempt = std::async(std::launch::async, [this] { return ensure(); });
  ASSERT_TRUE(testkit::eventually([&] { return runs() == 1; }));

  // The row goes away after the run has begun and before its picture can be recorded. The finished
  // picture then has no owner and must be deleted.
  ws_.pool().execute("DELETE FROM projects WHERE id = ?", project_);
  release();
  EXPECT_EQ(attempt.get(), std::nullopt);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(ws_.storage()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{video});
}

TEST_F(Cover, CoverMadeMeanwhileWins) {
  use_gated_ffmpeg();
  finished_segment(0);
  auto attempt = std::async(std::launch::async, [this] { return ensure(); });
  ASSERT_TRUE(testkit::eventually([&] { return runs() == 1; }));
  const std::string other = testkit::storage_key("jpg");
  rows_.set(project_, "cover_storage_key = ?", other);
  release();
  // The attempt reports no cover of its own even though the project now has one, and its picture
  // is removed. The key set above has no file, so the one file counted below is the clip.
  EXPECT_EQ(attempt.get(), std::nullopt);
  EXPECT_EQ(stored_cover(), other);
  EXPECT_EQ(std::distance(fs::directory_iterator(ws_.storage()), {}), 1);
}

TEST_F(Cover, OneTaskAtATimePerProject) {
  use_gated_ffmpeg();
  finished_segment(0);
  auto pool = std::make_shared<db::Pool>(ws_.pool());
  // Returns while the run is still held at the gate, so the work goes on in the background; the
  // pool is shared so that the task can hold on to it.
  video::start_cover_task(ws_.storage(), pool, project_);
  ASSERT_TRUE(testkit::eventually([&] { return runs() == 1; }));
  // The first task is still waiting, so this call must not start a second run.
  video::start_cover_task(ws_.storage(), pool, project_);
  release();
  ASSERT_TRUE(testkit::eventually([&] { return stored_cover().has_value(); }));
  EXPECT_EQ(runs(), 1u);
}

}  // namespace
}  // namespace kivo
