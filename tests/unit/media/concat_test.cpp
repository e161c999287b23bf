/*
 * Tests the decisions around joining videos: whether the streams can be copied as they are, which
 * size and frame rate to convert to if not, how long a run may take and how a path is written in
 * the concat list. The inputs are probe results built by hand, so no media file is needed. A
 * default Probed stands for an input that could not be read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "services/media/concat.hpp"

namespace kivo {
namespace {

using media::AudioSig;
using media::NormaliseTarget;
using media::Probed;
using media::Signature;

// The audio details and the presence flag are separate, so a row can describe a file that has
// audio whose details were not read.
Probed readable(std::uint32_t width, std::uint32_t height, std::string fps = "25",
                std::optional<AudioSig> audio = std::nullopt, bool has_audio = false) {
  return Probed{
      Signature{"h264", "yuv420p", std::move(fps), "1:1", std::move(audio), width, height},
      has_audio, std::nullopt};
}

TEST(ConcatRoute, StreamCopyOnlyForMatchingSignatures) {
  const AudioSig aac{"aac", "44100", "stereo"};
  const AudioSig aac_48k{"aac", "48000", "stereo"};
  struct Case {
    std::string_view name;
    std::vector<Probed> probes;
    bool direct;
  };
  // Even a single input must be readable to be copied. Frame rates are compared as text, so "25"
  // and "25.00" count as different.
  const Case cases[] = {
      {"one readable input", {readable(64, 48)}, true},
      {"one unreadable input", {Probed{}}, false},
      {"equal signatures",
       {readable(64, 48, "25", aac, true), readable(64, 48, "25", aac, true)},
       true},
      {"audio rate differs",
       {readable(64, 48, "25", aac, true), readable(64, 48, "25", aac_48k, true)},
       false},
      {"unread audio against none: presence flag ignored",
       {readable(64, 48, "25", std::nullopt, true), readable(64, 48)},
       true},
      {"frame rate text differs", {readable(64, 48, "25"), readable(64, 48, "25.00")}, false},
      {"one of them unreadable", {readable(64, 48), Probed{}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::can_copy_directly(c.probes), c.direct);
  }
}

TEST(ConcatRoute, NormaliseTarget) {
  struct Case {
    std::string_view name;
    std::vector<Probed> probes;
    NormaliseTarget target;
    std::string filter_rate;
  };
  // The frame rate comes from the input that wins on size. 1280x720 and 720x1280 both have 921600
  // pixels, and such a tie goes to the later one. A rate that is no number falls back to 30 while
  // the size is kept. Odd sides grow by one because 4:2:0 video needs even ones.
  const Case cases[] = {
      {"same area: the later wins",
       {readable(1280, 720, "30"), readable(720, 1280, "24")},
       {720, 1280, 24.0},
       "fps=24.000"},
      {"largest area wins",
       {readable(1920, 1080, "23.976"), readable(640, 360)},
       {1920, 1080, 23.976},
       "fps=23.976"},
      {"nothing readable", {Probed{}, Probed{}}, {1280, 720, 30.0}, "fps=30.000"},
      {"unreadable skipped", {Probed{}, readable(64, 48, "29.97")}, {64, 48, 29.97}, "fps=29.970"},
      {"rate that is no number", {readable(64, 48, "1.2.3")}, {64, 48, 30.0}, "fps=30.000"},
      {"odd sides round up to even", {readable(1281, 721, "24")}, {1282, 722, 24.0}, "fps=24.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = media::choose_target(c.probes);
    EXPECT_EQ(target, c.target);
    // The leading comma makes sure that the rate is a filter of its own at the end of the chain.
    EXPECT_TRUE(media::normalise_filter(target).ends_with("," + c.filter_rate));
  }
  // The picture is shrunk or enlarged to fit inside the target without distortion, and the rest is
  // filled with black. The -1 offsets make FFmpeg centre it.
  EXPECT_EQ(media::normalise_filter({1280, 720, 25.0}),
            "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1:color=black,"
            "fps=25.000");
}

// Each started second of video counts whole, so a run is never cut off by a fraction.
TEST(ConcatLimit, ScalesWithTheSecondsRead) {
  using std::chrono::milliseconds;
  struct Case {
    double seconds;
    milliseconds limit;
  };
  // The limit is 120 seconds plus 2 for each started second: 15.01 counts as 16 and gives 152.
  // Negative and NaN lengths count as 0. Huge ones are capped at 86400 seconds, which gives
  // 172920.
  const Case cases[] = {
      {0, milliseconds(120'000)},         {0.2, milliseconds(122'000)},
      {15, milliseconds(150'000)},        {15.01, milliseconds(152'000)},
      {-3, milliseconds(120'000)},        {std::nan(""), milliseconds(120'000)},
      {1e300, milliseconds(172'920'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(media::run_limit(c.seconds), c.limit);
  }
  Probed unknown;
  Probed fifteen;
  fifteen.duration = 15.5;
  // An unknown duration adds nothing: 15.5 + 0 + 15.5.
  EXPECT_EQ(media::total_seconds({fifteen, unknown, fifteen}), 31.0);
}

TEST(ConcatLine, QuotesAreEscaped) {
  // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote is
  // written and the quoting is opened again.
  EXPECT_EQ(media::concat_line("/tmp/a'b.mp4"), "file '/tmp/a'\\''b.mp4'");
  EXPECT_EQ(media::concat_line("/tmp/片段 1.mp4"), "file '/tmp/片段 1.mp4'");
}

}  // namespace
}  // namespace kivo
