/*
 * Checks how a frame range of the source becomes a reference clip: the arithmetic of the cut, the
 * filter text built from it, the test whether a video can serve as it is, and the final FFmpeg
 * arguments. The ranges count 24 frames a second while the cut counts 30, so positions are
 * multiplied by 5/4. The cut's numbers feed the filter, and its start second goes to the command
 * as the seek position.
 */
#include "services/replacement/cloud/reference_clips.hpp"

#include <gtest/gtest.h>

#include "testkit/scoped_env.hpp"

namespace kivo::replacement {
namespace {

using Arguments = std::vector<std::string>;

TEST(SegmentCut, SecondsBoundsAndLength) {
  struct Case {
    std::uint32_t start, end;
    SegmentCut cut;
  };
  // The expected fields are length in seconds, seek second, first frame, end frame and output
  // frames, the frames being counted from the seek second. For 30..390: 360 / 24 = 15 seconds; the
  // seek is 30 / 24 = 1; 30 * 5/4 = 37.5 rounds to 38, less 30 is 8; 487.5 rounds to 488, less 30
  // is 458; and 15 * 30 = 450. Lengths round up to whole seconds, with a minimum of 5. The last
  // row would overflow if multiplied in 32 bits.
  const Case cases[] = {
      {0, 100, {5, 0, 0, 125, 150}},        {30, 390, {15, 1, 8, 458, 450}},
      {4800, 5160, {15, 200, 0, 450, 450}}, {0, 361, {16, 0, 0, 451, 480}},
      {1000, 1001, {5, 41, 20, 21, 150}},   {0, 120, {5, 0, 0, 150, 150}},
      {23, 24, {5, 0, 29, 30, 150}},        {4294967000, 4294967295, {13, 178956958, 10, 379, 390}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(segment_cut(c.start, c.end), c.cut);
  }
}

TEST(SegmentCut, FilterScalesByTheDepthReference) {
  const SegmentCut cut = segment_cut(30, 390);
  // Cloning the last frame 450 times gives more than enough, and the second trim then cuts to
  // exactly 450, so a short source still fills the clip. Timestamps are reset after the first trim
  // so the clip starts at zero.
  EXPECT_EQ(segment_filter(cut, {1280, 720, true}),
            "trim=start_frame=8:end_frame=458,setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop=450,"
            "trim=end_frame=450,setsar=1");
  EXPECT_EQ(segment_filter(cut, {1920, 1080, true}),
            "trim=start_frame=8:end_frame=458,setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop=450,"
            "trim=end_frame=450,scale=1280:720,setsar=1");
  // Portrait shrinks to 720:1280, while a video already smaller is not enlarged and gets no scale
  // step.
  EXPECT_EQ(mini_filter({1080, 1920, true}), "fps=30,scale=720:1280,setsar=1");
  EXPECT_EQ(mini_filter({960, 540, true}), "fps=30,setsar=1");
}

TEST(ReferenceClip, Qualifies) {
  // The rows sit close to the limits. 640x640 passes and one line fewer fails. 1500x600 has fewer
  // pixels than the accepted 1280x720, so its failure comes from the ratio: 5:2 itself is
  // excluded. A false third value rejects a size that otherwise passes.
  EXPECT_TRUE(qualifies({1280, 720, true}));
  EXPECT_TRUE(qualifies({640, 640, true}));
  EXPECT_FALSE(qualifies({1280, 720, false}));
  EXPECT_FALSE(qualifies({1920, 1080, true}));
  EXPECT_FALSE(qualifies({640, 639, true}));
  EXPECT_FALSE(qualifies({1500, 600, true}));  // exactly 5:2
  EXPECT_TRUE(qualifies({1499, 600, true}));
}

TEST(ReferenceClip, ExactArgumentLists) {
  testkit::ScopedEnv ffmpeg("FFMPEG_PATH", "/usr/bin/ffmpeg");
  Arguments input(std::begin(media::kInputSafetyOptions), std::end(media::kInputSafetyOptions));
  input.insert(input.end(), {"-i", "/c/depth.mp4"});
  // The tail shared by both commands; the rate cap and buffer limit the peaks that "-crf" alone
  // would allow.
  const Arguments encode = {"-c:v",
                            "libx264",
                            "-preset",
                            "fast",
                            "-crf",
                            "17",
                            "-maxrate",
                            "6M",
                            "-bufsize",
                            "8M",
                            "-threads",
                            "4",
                            "-pix_fmt",
                            "yuv420p",
                            "-movflags",
                            "+faststart",
                            "/c/b/.tmpAAAAAA.mp4"};

  // The seek stands before the input, so FFmpeg jumps there first and the filter's frame numbers
  // count from second 41.
  Arguments segment = {"-hide_banner", "-nostdin", "-loglevel", "error",
                       "-xerror",      "-y",       "-ss",       "41"};
  segment.insert(segment.end(), input.begin(), input.end());
  segment.insert(segment.end(), {"-map", "0:V:0", "-an", "-vf", "F"});
  segment.insert(segment.end(), encode.begin(), encode.end());
  const media::Command cut = segment_command("/c/depth.mp4", 41, "F", "/c/b/.tmpAAAAAA.mp4");
  EXPECT_EQ(cut.arguments(), segment);
  EXPECT_TRUE(cut.child_options().kill_on_drop);

  // No seek here, since the mini clip covers the whole input; "-fps_mode cfr" asks for a constant
  // frame rate in the output.
  Arguments mini = {"-hide_banner", "-nostdin", "-loglevel", "error",
                    "-xerror",      "-y",       "-threads",  "4"};
  mini.insert(mini.end(), input.begin(), input.end());
  mini.insert(mini.end(), {"-map", "0:V:0", "-an", "-vf", "F", "-fps_mode", "cfr"});
  mini.insert(mini.end(), encode.begin(), encode.end());
  EXPECT_EQ(mini_command("/c/depth.mp4", "F", "/c/b/.tmpAAAAAA.mp4").arguments(), mini);
}

}  // namespace
}  // namespace kivo::replacement
