/*
 * Checks how FFmpeg runs are started, timed and judged, and how a finished reference clip is
 * measured. The process tests replace FFmpeg with small shell scripts, so that exit codes, output
 * and progress text can be chosen exactly; the later tests run the real program on generated
 * media. Each test works in its own temporary folder, which is deleted afterwards.
 */
#include "services/replacement/ffmpeg/runs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "services/replacement/model/reference_probe.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::expect_app_error;

class MediaRuns : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root); }
  void TearDown() override {
    ::unsetenv("FFMPEG_PATH");
    fs::remove_all(root);
  }

  // A stand-in for FFmpeg: a shell script that also records its arguments.
  media::Command fake_ffmpeg(const std::string& script) {
    // The counter gives each script its own name and .args file, so ffmpeg-1.args holds the
    // arguments of the first script a test made.
    const fs::path program = root / ("ffmpeg-" + std::to_string(++programs_));
    testkit::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + script);
    fs::permissions(program, fs::perms::owner_all);
    return media::Command(program);
  }

  fs::path root = fs::temp_directory_path() / ("kivo-media-runs-" + new_simple_id());

 private:
  int programs_ = 0;
};

TEST_F(MediaRuns, OutputWhateverTheExitStatus) {
  const RunOutcome outcome = ffmpeg_output(fake_ffmpeg("echo out; echo err >&2; exit 3"), 5s);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.stdout_data, "out\n");
  EXPECT_EQ(outcome.stderr_data, "err\n");
  // A script that kills itself has no exit code, which is reported as an empty value and not as an
  // error.
  EXPECT_EQ(ffmpeg_output(fake_ffmpeg("kill -KILL $$"), std::nullopt).exit_code, std::nullopt);
}

TEST_F(MediaRuns, TimeOutAndStartFailures) {
  // With exec the sleep takes over the shell's process, so no separate sleep is left behind when
  // the run is stopped.
  expect_app_error([&] { ffmpeg_output(fake_ffmpeg("exec sleep 300"), 100ms); },
                   "视频处理超时，请检查素材后重试", "error");
  expect_app_error([&] { ffmpeg_output(media::Command(root / "missing"), 5s); },
                   "无法启动视频处理组件", "error");
  // A limit beyond the clock's range is none.
  EXPECT_EQ(ffmpeg_output(fake_ffmpeg("exit 0"), std::chrono::milliseconds::max()).exit_code, 0);
}

// A run has written its frames when it exits with 0 and the last progress record gives the
// expected number. In the third case the earlier 360 doesn't help, because frame=x comes after it.
TEST_F(MediaRuns, WritesFramesReadsTheLastProgressRecord) {
  struct Case {
    const char* name;
    const char* script;
    bool wrote;
  };
  const Case cases[] = {
      {"360 frames", "printf 'frame=120\\nprogress=continue\\nframe=360\\nprogress=end\\n'", true},
      {"360 frames but exit 1", "printf 'frame=360\\nprogress=end\\n'; exit 1", false},
      {"the last record no number", "printf 'frame=360\\nprogress=continue\\nframe=x\\n'", false},
      {"359 frames", "printf 'frame=359\\nprogress=end\\n'", false},
      {"no progress", "exit 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    media::Command command = fake_ffmpeg(c.script);
    command.args({"-i", "in.mp4", "out.mp4"});
    EXPECT_EQ(writes_frames(command, 5s, 360), c.wrote);
  }
  EXPECT_EQ(files::read_file(root / "ffmpeg-1.args"),
            "-i\nin.mp4\nout.mp4\n-nostats\n-progress\npipe:1\n");
}

TEST_F(MediaRuns, WritesFramesOfARealRun) {
  testkit::make_test_video(root / "in.mp4");  // 1 s at 10 fps
  // The clip has 10 frames, so expecting 9 must fail although FFmpeg succeeds. The second run
  // needs -y to overwrite out.mp4.
  for (const std::uint64_t expected : {10u, 9u}) {
    media::Command command("/usr/bin/ffmpeg");
    command.args({"-hide_banner", "-nostdin", "-y"})
        .input(root / "in.mp4")
        .args({"-c:v", "mpeg4", (root / "out.mp4").string()});
    EXPECT_EQ(writes_frames(command, 60s, expected), expected == 10);
  }
}

TEST_F(MediaRuns, InspectsAReferenceClip) {
  ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
  const fs::path clip = root / "reference.mp4";
  // 240 frames at 30 fps: the depth reference of 192 source frames.
  testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=30", "-frames:v", "240",
                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                       clip.string()});
  // 192 source frames last 8 s at 24 fps, which is 240 frames at 30 fps. 120 would need 150, so
  // the size is still returned but the timing flag is false.
  EXPECT_EQ(inspect_reference(clip, 192), (ReferenceVideo{320, 240, true}));
  EXPECT_EQ(inspect_reference(clip, 120), (ReferenceVideo{320, 240, false}));
  EXPECT_TRUE(has_reference_timing(clip, 192));

  const fs::path sound = root / "sound.m4a";
  testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", sound.string()});
  // A file with sound but no picture gives an empty result, not an error.
  EXPECT_EQ(inspect_reference(sound, 192), std::nullopt);
  EXPECT_FALSE(has_reference_timing(sound, 192));
}

}  // namespace
}  // namespace kivo::replacement
