/*
 * Runs FFmpeg on two inputs at once to show that the second one is checked as well: a pair of MP4
 * files passes, while a WAV in second place is refused with a whitelist error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "services/media/ffmpeg.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

// Two inputs joined side by side into a null output: FFmpeg reads both in full.
runtime::ChildResult run_two_inputs(const std::filesystem::path& first,
                                    const std::filesystem::path& second) {
  ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
  auto command = media::local_video_command();
  ::unsetenv("FFMPEG_PATH");
  // Mapping the video of input 0 and then everything in input 1 makes the second file part of the
  // output, so it has to be opened and read whatever kind of stream it holds.
  command.input(first).input(second).args({"-map", "0:v", "-map", "1", "-f", "null", "-"});
  auto child = runtime::ChildProcess::spawn(command.child_options());
  EXPECT_TRUE(child.has_value());
  return child->wait();
}

TEST(FfmpegInputs, SecondInputIsCheckedToo) {
  TestWorkspace ws;
  const auto video = ws.root() / "a.mp4";
  const auto other_video = ws.root() / "b.mp4";
  const auto sound = ws.root() / "c.wav";
  testkit::make_test_video(video);
  testkit::make_test_video(other_video, "blue");
  testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", sound.string()});

  const auto accepted = run_two_inputs(video, other_video);
  EXPECT_EQ(accepted.exit_code, 0) << accepted.stderr_data;

  const auto refused = run_two_inputs(video, sound);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.stderr_data.find("not on whitelist"), std::string::npos) << refused.stderr_data;
}

}  // namespace
}  // namespace kivo
