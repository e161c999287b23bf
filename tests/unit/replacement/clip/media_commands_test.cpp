/*
 * Checks the FFmpeg argument lists for probing, normalising and grabbing a single frame, along
 * with the time limit for normalising and the reading of progress output. Commands are built but
 * not run. Argument order is compared as well, because FFmpeg applies options to the input or
 * output file that follows them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "services/replacement/clip/frames.hpp"
#include "services/replacement/clip/import.hpp"
#include "services/replacement/ffmpeg/runs.hpp"

namespace kivo::replacement {
namespace {

using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

// The arguments FFmpeg gets for one input: the safety options, then "-i".
Arguments input(const std::string& file) {
  // The options have to stand before "-i"; placed after it they would no longer apply to this
  // input.
  Arguments out(std::begin(media::kInputSafetyOptions), std::end(media::kInputSafetyOptions));
  out.insert(out.end(), {"-i", file});
  return out;
}

// Joins the pieces in the order given, so an expected command can be written as options, input,
// output.
Arguments concat(std::initializer_list<Arguments> parts) {
  Arguments out;
  for (const Arguments& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Fixes the FFmpeg path through the environment while a test runs, replacing any value already
// set, and removes the variable afterwards.
class MediaCommands : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1); }
  void TearDown() override { ::unsetenv("FFMPEG_PATH"); }
};

TEST_F(MediaCommands, ProbeAndNormalise) {
  // The longer side becomes 1280 for landscape and the shorter 720 for portrait, with the other
  // side rounded to an even number as yuv420p needs. With dar 16/9 the height is round(1280 / dar
  // / 2) * 2 = 720; with 9/16 the width is 720 and the height 1280.
  const std::string filter =
      "fps=24,scale='if(gte(dar,1),1280,720)':'if(gte(dar,1),max(2,round(1280/dar/2)*2),"
      "max(2,round(720/dar/2)*2))',setsar=1";
  EXPECT_EQ(probe_command("/w/picked-video").arguments(),
            concat({{"-hide_banner", "-nostdin"}, input("/w/picked-video")}));
  // "-threads" appears twice on purpose of position: before the input it governs decoding, after
  // it encoding. "0:V:0" skips cover pictures that "0:v:0" could pick, and the "?" lets a clip
  // without sound pass.
  EXPECT_EQ(
      normalize_command("/w/picked-video", "/w/source.mp4").arguments(),
      concat({{"-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y", "-threads", "4"},
              input("/w/picked-video"),
              {"-map", "0:V:0",         "-map",      "0:a:0?",     "-map_metadata",
               "-1",   "-map_chapters", "-1",        "-vf",        filter,
               "-c:v", "libx264",       "-preset",   "fast",       "-crf",
               "16",   "-pix_fmt",      "yuv420p",   "-threads",   "4",
               "-c:a", "aac",           "-movflags", "+faststart", "/w/source.mp4"}}));
  EXPECT_TRUE(normalize_command("/a", "/b").child_options().kill_on_drop);
}

TEST_F(MediaCommands, FrameSeeksToItsSecondAndCountsOn) {
  struct Case {
    std::uint32_t frame;
    const char* second;
    const char* within;
  };
  // At 24 frames a second, frame 50 is second 50 / 24 = 2 and frame 50 % 24 = 2 within it. Seeking
  // before the input makes the select filter count from that second, so the filter needs the
  // remainder, not the full frame number.
  const Case cases[] = {{0, "0", "0"}, {23, "0", "23"}, {24, "1", "0"}, {50, "2", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(
        frame_command("/c/source.mp4", c.frame).arguments(),
        concat(
            {{"-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "4", "-ss", c.second},
             input("/c/source.mp4"),
             {"-an", "-vf", "select=eq(n\\," + std::string(c.within) + "),scale='min(iw,960)':-2",
              "-frames:v", "1", "-q:v", "3", "-f", "image2pipe", "-vcodec", "mjpeg", "pipe:1"}}));
  }
}

TEST(NormalizeLimit, TwiceTheWholeSecondsPlusTwoMinutes) {
  struct Case {
    double duration;
    std::optional<std::chrono::milliseconds> limit;
  };
  // A started second counts as a whole one: 5.01 becomes 6, and 6 * 2 + 120 = 132. A duration
  // whose limit cannot be expressed, such as 1e300, gives no limit value instead of an overflowed
  // one.
  const Case cases[] = {
      {5.0, 130s},
      {5.01, 132s},
      {3723.5, 7568s},
      {1e300, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(normalize_limit(c.duration), c.limit);
  }
}

TEST(ProgressRecords, LastFrameCounts) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::uint64_t> frame;
  };
  // The last frame line decides even when it is unreadable: N/A after 360 gives nothing, not 360.
  // Padding, a plus sign and a carriage return are tolerated, but a minus sign or trailing letters
  // void the number.
  const Case cases[] = {
      {"last record", "frame=120\nfps=0.0\nprogress=continue\nframe=360\nprogress=end\n", 360},
      {"last record is no number", "frame=360\nprogress=continue\nframe=N/A\nprogress=end\n",
       std::nullopt},
      {"padding and a plus sign", "frame=  +42 \r\nprogress=end\r\n", 42},
      {"a lone sign", "frame=+\n", std::nullopt},
      {"a minus sign", "frame=-1\n", std::nullopt},
      {"trailing text", "frame=12x\n", std::nullopt},
      {"empty", "frame=\n", std::nullopt},
      {"no record", "progress=end\n", std::nullopt},
      {"invalid bytes elsewhere", "out_time=\xff\nframe=7\n", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_progress_frame(c.output), c.frame);
  }
}

}  // namespace
}  // namespace kivo::replacement
