/*
 * Fixes the rules of the text helpers: UTF-8 decoding and encoding, Unicode white space and
 * categories, line splitting, and the ASCII-only comparisons used for HTTP. The Unicode helpers
 * work on scalar values rather than bytes and accept malformed input, treating each bad byte as a
 * unit of its own. The HTTP helpers deliberately know less, so that only ASCII letters fold and
 * only spaces and tabs are trimmed.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(Utf8Text, ScalarCountAndCut) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t count;
    std::size_t cut_at;
    std::string_view prefix;
  };
  // A byte that belongs to no valid sequence counts as one scalar. The surrogate ED A0 80
  // therefore counts 3, and cutting it at 1 keeps only ED. Valid sequences are never split:
  // cutting "a😀b" at 2 keeps five bytes.
  const Case cases[] = {
      {"ascii", "abc", 3, 2, "ab"},
      {"chinese", "中文字", 3, 2, "中文"},
      {"astral", "a😀b", 3, 2, "a😀"},
      {"cut past end", "ab", 2, 5, "ab"},
      {"cut zero", "中", 1, 0, ""},
      {"empty", "", 0, 3, ""},
      {"lone continuation byte",
       "a\x80"
       "b",
       3, 2, "a\x80"},
      {"truncated sequence", "\xe4\xb8", 2, 1, "\xe4"},
      {"overlong slash", "\xc0\xaf", 2, 1, "\xc0"},
      {"surrogate", "\xed\xa0\x80", 3, 1, "\xed"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 4, 1, "\xf4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::scalar_count(c.text), c.count);
    EXPECT_EQ(text::take_scalars(c.text, c.cut_at), c.prefix);
  }
}

TEST(Utf8Text, Validity) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The cases sit on the edges of the encoding: F4 8F BF BF is the last valid sequence, and no
  // sequence may start with F5 or FF. C3 alone fails because its continuation byte is absent.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"中文 😀", true},
      {"\xef\xbf\xbf", true},      // U+FFFF is a scalar value
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\x80", false},
      {"\xc3", false},
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x80\x80", false},      // overlong
      {"\xf0\x80\x80\x80", false},  // overlong
      {"\xed\xbf\xbf", false},      // surrogate
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing case with malformed text stays
    // readable in the report.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(text::is_valid_utf8(c.text), c.valid);
  }
}

TEST(Utf8Text, NextScalarReplacesInvalidBytesOneByOne) {
  // E4 announces three bytes, but z arrives in place of the third. Only E4 is consumed at first,
  // then B8 is replaced on its own, and z is still read correctly.
  const std::string_view s = "\xe4\xb8z";
  std::size_t i = 0;
  EXPECT_EQ(text::next_scalar(s, i), U'\xFFFD');
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(text::next_scalar(s, i), U'\xFFFD');
  EXPECT_EQ(text::next_scalar(s, i), U'z');
  EXPECT_EQ(i, 3u);
}

TEST(Utf8Text, AppendEncodesEveryLength) {
  // The values include the last ones that fit in two, three and four bytes: U+07FF, U+FFFF and
  // U+10FFFF. Zero must come out as a real one-byte character, not as an empty string.
  for (char32_t c : {U'\x0', U'a', U'\x7ff', U'中', U'\xffff', U'\x1F600', U'\x10FFFF'}) {
    std::string out;
    text::append_utf8(out, c);
    std::size_t i = 0;
    EXPECT_EQ(text::next_scalar(out, i), c);
    // The index reaching the end proves that exactly one scalar was written, with no bytes left
    // over.
    EXPECT_EQ(i, out.size());
  }
  std::string out;
  // A surrogate and a value past U+10FFFF have no UTF-8 form, so each is written as U+FFFD, the
  // bytes EF BF BD.
  text::append_utf8(out, 0xD800);
  text::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(WhiteSpace, AllTwentyFiveCodePointsAndNothingElse) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white)
    EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space: zero-width space, joiner, BOM, Mongolian separator.
  for (char32_t c : {0x200B, 0x200D, 0xFEFF, 0x180E, 0x1C, 0x00, 0x61})
    EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpace, Trim) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view trimmed;
    std::string_view start_trimmed;
    std::string_view end_trimmed;
  };
  // Trimming goes by code point, so the three bytes of U+3000 are removed together. Malformed
  // bytes are not white space: they stop the trimming and stay in the result.
  const Case cases[] = {
      {"ascii", " \t a b \n", "a b", "a b \n", " \t a b"},
      {"ideographic space", "\u3000中文\u3000", "中文", "中文\u3000", "\u3000中文"},
      {"next line", "\u0085x\u0085", "x", "x\u0085", "\u0085x"},
      {"no-break and narrow", "\u00a0\u202fx\u205f\u2028", "x", "x\u205f\u2028", "\u00a0\u202fx"},
      {"only white space", " \u3000\r\n", "", "", ""},
      {"empty", "", "", "", ""},
      {"zero-width space kept", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
      {"invalid bytes kept", " \xff x \xe4 ", "\xff x \xe4", "\xff x \xe4 ", " \xff x \xe4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::trim(c.text), c.trimmed);
    EXPECT_EQ(text::trim_start(c.text), c.start_trimmed);
    EXPECT_EQ(text::trim_end(c.text), c.end_trimmed);
    // Blank means that nothing is left after trimming, so the empty string is blank too.
    EXPECT_EQ(text::is_blank(c.text), c.trimmed.empty());
  }
}

TEST(UnicodeCategories, ControlAndAlphabetic) {
  struct Case {
    char32_t c;
    bool control;
    bool alphabetic;
  };
  // Controls are U+0000 to U+001F and U+007F to U+009F; zero-width characters such as U+200B are
  // not among them. A value beyond Unicode, 0x110000, is simply neither control nor alphabetic.
  const Case cases[] = {
      {0x00, true, false},     {0x1F, true, false},      {0x7F, true, false},
      {0x85, true, false},     {0x9F, true, false},      {0x20, false, false},
      {U'a', false, true},     {U'Z', false, true},      {U'1', false, false},
      {U'中', false, true},    {U'ー', false, true},     {U'é', false, true},
      {0x0345, false, true},  // combining mark with the Alphabetic property
      {0x200B, false, false},  {0x200D, false, false},   {U'。', false, false},
      {0x1F600, false, false}, {0x110000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(text::is_control(c.c), c.control);
    EXPECT_EQ(text::is_alphabetic(c.c), c.alphabetic);
  }
}

TEST(Utf8Text, SplitsLines) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines lines;
  };
  // Only a line feed ends a line, and it takes at most one carriage return before it along:
  // "a\r\r\n" gives "a\r". A final line feed adds no empty line, and empty text has no lines at
  // all.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"\n\nb\n", {"", "", "b"}},
      {"a\rb\r", {"a\rb\r"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::lines(c.text), c.lines);
  }
}

TEST(Utf8Text, LowerCasesAsciiOnly) {
  EXPECT_EQ(text::to_lower_ascii("AbC-Ä中"), "abc-Ä中");
}

TEST(HttpText, AsciiCaseIsIgnoredAndNothingElse) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"KEEP-alive", "keep-ALIVE", true},
      {"", "", true},
      {"close", "closed", false},
      {"[", "{", false},        // 0x5B and 0x7B differ by the case bit but are no letters
      {"\xC4", "\xE4", false},  // Ä and ä in Latin-1: not ASCII
      {"Ä", "ä", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(text::equals_ascii_nocase(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(text::starts_with_ascii_nocase("HTTPS://example", "https://"));
  // A text shorter than the prefix is no match, even though all its characters agree.
  EXPECT_FALSE(text::starts_with_ascii_nocase("http", "https://"));
}

TEST(HttpText, TrimsOnlySpacesAndTabs) {
  EXPECT_EQ(text::trim_ows(" \t bytes=0-1\t "), "bytes=0-1");
  EXPECT_EQ(text::trim_ows("a b"), "a b");
  EXPECT_EQ(text::trim_ows(" \t "), "");
  // Line breaks and vertical tabs stay here, although text::trim would remove them.
  EXPECT_EQ(text::trim_ows("\r\nvalue\v"), "\r\nvalue\v");
}

}  // namespace
}  // namespace kivo
