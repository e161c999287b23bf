/*
 * Checks the strict base64 decoders and their encoders, in the standard alphabet with padding and
 * the URL alphabet without it. Every departure from the one canonical spelling must decode to
 * nothing, not to a best guess.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/base64.hpp"

namespace kivo {
namespace {

// No value in `bytes` means the text must be refused; an empty string is a successful decode of
// nothing.
struct DecodeCase {
  std::string_view name;
  std::string_view text;
  std::optional<std::string> bytes;
};

TEST(Base64, StrictDecode) {
  // `YQ==` and `YR==` would both carry the byte `a`. `Q` is 16, binary 010000, and `R` is 17,
  // binary 010001; the four low bits are left over and must be zero, so only the first is
  // accepted.
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"one byte", "YQ==", "a"},
      {"two bytes", "YWI=", "ab"},
      {"three bytes", "YWJj", "abc"},
      {"high bytes", "+/8=", "\xfb\xff"},
      {"missing padding", "YQ", std::nullopt},
      {"short padding", "YQ=", std::nullopt},
      {"extra padding", "YQ===", std::nullopt},
      {"padding only", "====", std::nullopt},
      {"three pads", "Y===", std::nullopt},
      {"padding inside", "YQ==YQ==", std::nullopt},
      {"pad after full group", "YWJj====", std::nullopt},
      {"non-zero bits, one byte", "YR==", std::nullopt},
      {"non-zero bits, two bytes", "YWJ=", std::nullopt},
      {"space inside", "YW Jj", std::nullopt},
      {"line break at end", "YWJj\n", std::nullopt},
      {"leading space", " YWJj", std::nullopt},
      {"url alphabet", "-_8=", std::nullopt},
      {"not base64", "YW*j", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64::decode(c.text), c.bytes);
  }
}

TEST(Base64, StrictUrlDecodeWithoutPadding) {
  // A lone fifth symbol brings only six bits, too few for a byte.
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"one byte", "YQ", "a"},
      {"two bytes", "YWI", "ab"},
      {"three bytes", "YWJj", "abc"},
      {"url alphabet", "-_8", "\xfb\xff"},
      {"padding refused", "YQ==", std::nullopt},
      {"standard alphabet refused", "+/8", std::nullopt},
      {"lone symbol", "YWJjZ", std::nullopt},
      {"non-zero bits", "YR", std::nullopt},
      {"white space", "YW I", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64::decode_url_nopad(c.text), c.bytes);
  }
}

TEST(Base64, EncodeRoundTripsEveryTailLength) {
  std::string bytes;
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice.
  for (int n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
    EXPECT_EQ(base64::decode_url_nopad(base64::encode_url_nopad(bytes)), bytes);
    bytes += static_cast<char>(0xf0 + n * 3);
  }
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64::encode_url_nopad("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace kivo
