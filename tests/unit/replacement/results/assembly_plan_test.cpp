/*
 * Checks the text handed to ffmpeg when result segments are joined: frame numbers become seconds
 * at 24 fps, entries become a concat list, touching entries merge into runs, and each run becomes
 * a cut of the soundtrack. The list and the sound filters use the same frame times, which keeps
 * picture and sound aligned.
 */
#include <gtest/gtest.h>

#include "services/replacement/ffmpeg/frame_time.hpp"
#include "services/replacement/results/assembly_plan.hpp"

namespace kivo::replacement {
namespace {

TEST(FrameTime, SixDecimalsRoundedToTheNearest) {
  // Frame 1 is 1 / 24 = 0.0416666..., printed as 0.041667. The largest 32-bit count must keep its
  // fraction too.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.000000"},    {1, "0.041667"},
      {121, "5.041667"},  {140, "5.833333"},
      {240, "10.000000"}, {360, "15.000000"},
      {500, "20.833333"}, {4'294'967'295, "178956970.625000"},
  };
  for (const auto& [frames, text] : cases)
    EXPECT_EQ(seconds_of_frames(frames), text) << frames;
}

TEST(AssemblyPlan, JoinListRunsAndSound) {
  struct Case {
    const char* name;
    std::vector<JoinEntry> entries;
    std::string list;
    std::vector<FrameRun> runs;
  };
  // A duration is the entry's end minus its start: 500 - 360 = 140 frames, or 5.833333 seconds.
  // Entries merge into one run when the first ends where the next starts.
  const Case cases[] = {
      {"a piece and a filler, the last segment left out",
       {{"part-a-v2.mp4", 0, 360}, {"source-360-v2.mp4", 360, 500}},
       "file part-a-v2.mp4\nduration 15.000000\nfile source-360-v2.mp4\nduration 5.833333\n",
       {{0, 500}}},
      {"the first segment left out",
       {{"part-b-v2.mp4", 360, 720}},
       "file part-b-v2.mp4\nduration 15.000000\n",
       {{360, 720}}},
      {"two runs around a left-out segment",
       {{"part-a-v2.mp4", 0, 360}, {"part-c-v2.mp4", 500, 860}},
       "file part-a-v2.mp4\nduration 15.000000\nfile part-c-v2.mp4\nduration 15.000000\n",
       {{0, 360}, {500, 860}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_result_segments(c.entries), c.list);
    EXPECT_EQ(runs_of(c.entries), c.runs);
  }
  // Padding comes before the trim, so a soundtrack that ends early is filled with silence up to
  // the run's end. Resetting the timestamps makes the cut start at zero.
  EXPECT_EQ(run_sound_filter({0, 500}),
            "apad,atrim=start=0.000000:end=20.833333,asetpts=PTS-STARTPTS");
  EXPECT_EQ(run_sound_filter({360, 720}),
            "apad,atrim=start=15.000000:end=30.000000,asetpts=PTS-STARTPTS");
  // Every run is cut from the same input, then the cuts are joined in order, dropping the sound of
  // frames 360 to 500.
  EXPECT_EQ(sound_graph({{0, 360}, {500, 860}}),
            "[1:a:0]apad,atrim=start=0.000000:end=15.000000,asetpts=PTS-STARTPTS[a0];"
            "[1:a:0]apad,atrim=start=20.833333:end=35.833333,asetpts=PTS-STARTPTS[a1];"
            "[a0][a1]concat=n=2:v=0:a=1[audio]");
}

}  // namespace
}  // namespace kivo::replacement
