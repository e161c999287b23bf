/*
 * Checks the arithmetic and the ffmpeg arguments of the long clip check: how many depth frames a
 * source length gives, how long the check may run, and how it reads the video stream without
 * decoding it.
 */
#include "services/replacement/model/render_checks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kivo::replacement {
namespace {

using namespace std::chrono_literals;

TEST(LongClipCheck, FrameCountAndTimeLimit) {
  struct Case {
    std::uint32_t source_frames;
    std::uint64_t depth_frames;
    std::chrono::seconds limit;
  };
  // Depth frames are source_frames * 30 / 24, rounded to the nearest; the largest input gives a
  // count beyond 32 bits. The limit is the clip's whole seconds at 24 fps plus 30: 600 / 24 + 30 =
  // 55.
  const Case cases[] = {
      {361, 451, 45s},  // 451.25 rounds down
      {362, 453, 45s},  // 452.5 rounds up
      {600, 750, 55s},  // exact
      {4294967295u, 5368709119u, 178956970s + 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_frames);
    EXPECT_EQ(long_clip_depth_frames(c.source_frames), c.depth_frames);
    EXPECT_EQ(long_clip_check_limit(c.source_frames), c.limit);
  }
}

TEST(LongClipCheck, CopiesTheVideoStreamToNowhere) {
  ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
  const media::Command command = long_clip_check_command("/w/depth.mp4");
  ::unsetenv("FFMPEG_PATH");
  std::vector<std::string> expected = {"-hide_banner", "-nostdin", "-loglevel", "error", "-xerror"};
  // These are input options, so they must come before -i to apply to the file.
  expected.insert(expected.end(), std::begin(media::kInputSafetyOptions),
                  std::end(media::kInputSafetyOptions));
  expected.insert(expected.end(),
                  {"-i", "/w/depth.mp4", "-map", "0:V:0", "-c:v", "copy", "-f", "null", "-"});
  EXPECT_EQ(command.arguments(), expected);
}

}  // namespace
}  // namespace kivo::replacement
