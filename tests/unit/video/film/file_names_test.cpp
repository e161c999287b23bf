/*
 * Checks how titles become file names for exported segments and whole films. Both names pass the
 * title through the same clean-up before adding their suffix.
 */
#include "services/video/film/file_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kivo::video {
namespace {

TEST(SanitizeFilename, Cases) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  // Separators and white space count as one kind, so the space, slash and space in "a / b" shrink
  // to a single space. A name with nothing left gets the fixed fallback title.
  const Case cases[] = {
      {"runs inside become one space, ends dropped", "  a / b  ", "a b"},
      {"tab between letters", "a\tb", "a b"},
      {"only separators", "///", "未命名"},
      {"empty", "", "未命名"},
      {"two dots stay", "..", ".."},
      {"every separator", "a\"b*c/d:e<f>g?h\\i|j", "a b c d e f g h i j"},
      {"Unicode white space", "\u3000片名\u00a0第一部\u2028", "片名 第一部"},
      {"other control characters are kept", "a\x01b", "a\x01b"},
      {"letters of any script in order", "Ünïcødé 短片", "Ünïcødé 短片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_filename(c.input), c.expected);
  }
}

TEST(ExportFileNames, SegmentNumberAndFilm) {
  struct Case {
    std::int64_t group_index;
    std::string expected;
  };
  // The number shown is the index plus one, padded to two digits but never shortened. For
  // INT64_MAX the sum no longer fits a signed 64-bit integer, yet must still print correctly.
  const Case cases[] = {
      {0, "春天 夏天-第01段.mp4"},
      {9, "春天 夏天-第10段.mp4"},
      {99, "春天 夏天-第100段.mp4"},
      {INT64_MAX, "春天 夏天-第9223372036854775808段.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group_index);
    EXPECT_EQ(segment_file_name("春天/夏天", c.group_index), c.expected);
  }
  EXPECT_EQ(film_file_name(" 春天/夏天 "), "春天 夏天-成片.mp4");
  EXPECT_EQ(film_file_name("***"), "未命名-成片.mp4");
}

}  // namespace
}  // namespace kivo::video
