/*
 * Builds listings like those of ffmpeg's framecrc muxer and checks when reference_timing accepts
 * them: the packets must form a gapless 30 fps sequence whose length fits a 24 fps source. The
 * helpers produce a good listing, and the cases then spoil one property of it or move a count to
 * its limit. The last test checks which frame sizes make scale_for_mini append a scale filter to
 * an existing chain.
 */
#include "services/replacement/model/reference_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo::replacement {
namespace {

// framecrc output: the header lines, then one packet line per presentation time.
std::string framecrc(std::string_view time_base, const std::vector<std::int64_t>& times,
                     std::int64_t duration = 512) {
  std::string text = "#software: Lavf59.27.100\n#tb 0: " + std::string(time_base) +
                     "\n#media_type 0: video\n#codec_id 0: h264\n#dimensions 0: 1280x720\n";
  // The fields are stream, decode time, presentation time, duration, size and checksum. The loop
  // index fills the decode time, so it keeps rising even when the presentation times are out of
  // order.
  for (std::size_t i = 0; i < times.size(); ++i)
    text += "0, " + std::to_string(i) + ", " + std::to_string(times[i]) + ", " +
            std::to_string(duration) + ", 1234, 0x1a2b3c4d\n";
  return text;
}

std::vector<std::int64_t> steady(std::size_t count, std::int64_t step = 512) {
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < count; ++i)
    times.push_back(static_cast<std::int64_t>(i) * step);
  return times;
}

TEST(ReferenceTiming, TimeBaseCountAndOrder) {
  std::vector<std::int64_t> decode_order = steady(150);
  // The times now start 0, 1536, 1024, 512, 2048: complete, but only once sorted.
  std::swap(decode_order[1], decode_order[3]);
  std::vector<std::int64_t> gap = steady(150);
  // The last time moves from 76288 to 76800, leaving one step of 1024.
  gap.back() += 512;
  std::vector<std::int64_t> repeated = steady(150);
  repeated[5] = repeated[4];

  struct Case {
    const char* name;
    std::string text;
    std::uint32_t source_frames;
    bool exact;
  };
  // One frame at 30 fps lasts 15360 / 30 = 512 ticks. The expected count is source_frames * 30 /
  // 24 rounded up, give or take one: 121 gives 151.25, so 152. Being close is not enough at the
  // ends of the range: 149 packets for 119 frames and 451 for 360 fail.
  const Case cases[] = {
      {"1/15360 gives one frame of 512", framecrc("1/15360", steady(150)), 120, true},
      {"1/1000 is no multiple of 30", framecrc("1/1000", steady(150, 33)), 120, false},
      {"0/1", framecrc("0/1", steady(150)), 120, false},
      {"negative time base", framecrc("-1/15360", steady(150)), 120, false},
      {"2/30720 gives 512 too", framecrc("2/30720", steady(150)), 120, true},
      {"360 source frames expect 450", framecrc("1/15360", steady(450)), 360, true},
      {"121 expect 152: 151 passes", framecrc("1/15360", steady(151)), 121, true},
      {"121 expect 152: 153 passes", framecrc("1/15360", steady(153)), 121, true},
      {"121 expect 152: 154 fails", framecrc("1/15360", steady(154)), 121, false},
      {"121 expect 152: 150 fails", framecrc("1/15360", steady(150)), 121, false},
      {"149 packets", framecrc("1/15360", steady(149)), 119, false},
      {"451 packets", framecrc("1/15360", steady(451)), 360, false},
      {"decode order sorts into place", framecrc("1/15360", decode_order), 120, true},
      {"a gap", framecrc("1/15360", gap), 120, false},
      {"a repeated time", framecrc("1/15360", repeated), 120, false},
      {"another duration", framecrc("1/15360", steady(150), 511), 120, false},
      {"no time base", framecrc("x", steady(150)), 120, false},
      {"a short packet line", framecrc("1/15360", steady(150)) + "0, 1, 2\n", 120, false},
      {"an empty line counts as a packet", framecrc("1/15360", steady(150)) + "\n\n", 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reference_timing(c.text, c.source_frames), c.exact);
  }
}

TEST(ReferenceTiming, FieldsMayBePaddedAndTheFirstReadableTimeBaseCounts) {
  // The first time base has no numbers and must be skipped without ending the search.
  std::string text = "#tb 0: one/two\n#tb 0:  1 / 15360 \n";
  for (int i = 0; i < 150; ++i)
    text += "0,      " + std::to_string(i) + ",    +" + std::to_string(i * 512) +
            ",      512,     1234, 0x1a2b3c4d, F=0x0\n";
  EXPECT_TRUE(reference_timing(text, 120));
}

TEST(ReferenceVideo, ScaleForMini) {
  struct Case {
    std::uint32_t width, height;
    const char* appended;
  };
  // The limits show in neighbouring sizes: 640x640 is left alone but 640x639 is scaled, and at
  // height 600 the change falls between widths 1499 and 1500. A filter can also repeat the input
  // size, as for 1600x576.
  const Case cases[] = {
      {1280, 720, ""},
      {720, 1280, ""},
      {640, 640, ""},
      {1499, 600, ""},
      {1920, 1080, ",scale=1280:720"},
      {1080, 1920, ",scale=720:1280"},
      {640, 639, ",scale=960:960"},
      {1500, 600, ",scale=1516:608"},
      {1600, 576, ",scale=1600:576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string filter = "fps=30";
    ReferenceVideo{c.width, c.height, true}.scale_for_mini(filter);
    EXPECT_EQ(filter, "fps=30" + std::string(c.appended));
  }
}

}  // namespace
}  // namespace kivo::replacement
