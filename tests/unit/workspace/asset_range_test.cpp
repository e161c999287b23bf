/*
 * Checks how asset_range turns a Range header and a file length into the first and last byte to
 * send, both inclusive, and how asset_mime picks a content type from a file name. A header that
 * cannot be used or met gives nullopt.
 */
#include "services/workspace/asset_read.hpp"

#include <gtest/gtest.h>

namespace kivo::workspace {
namespace {

using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

TEST(AssetRange, Cases) {
  struct Case {
    const char* header;
    std::uint64_t length;
    Range expected;
  };
  // An end past the file is clamped: "bytes=100-99999999" of 1000 bytes ends at 999. A suffix
  // longer than the file gives all of it. 18446744073709551615 is the largest 64-bit value and
  // still parses, while one more does not.
  const Case cases[] = {
      {"bytes=0-", 5242880, std::pair{0ull, 5242879ull}},
      {"bytes=100-199", 1000, std::pair{100ull, 199ull}},
      {"bytes=100-99999999", 1000, std::pair{100ull, 999ull}},
      {"bytes=-500", 300, std::pair{0ull, 299ull}},
      {"bytes=-100", 300, std::pair{200ull, 299ull}},
      {"bytes=+5-", 10, std::pair{5ull, 9ull}},
      {"bytes=5-+7", 10, std::pair{5ull, 7ull}},
      {"bytes=0-18446744073709551615", 10, std::pair{0ull, 9ull}},
      {"bytes=18446744073709551615-", 10, std::nullopt},
      {"bytes=18446744073709551616-", 1ull << 62, std::nullopt},
      {"bytes=-0", 300, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=0-1,5-6", 100, std::nullopt},
      {"bytes= 0-1", 100, std::nullopt},
      {"bytes=+-5", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes=5", 100, std::nullopt},
      {"Bytes=0-1", 100, std::nullopt},
      {"bytes=0-1", 0, std::nullopt},
      {"bytes=", 100, std::nullopt},
      {"bytes=4294967296-4294967300", 1ull << 40, std::pair{4294967296ull, 4294967300ull}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(asset_range(c.header, c.length), c.expected);
  }
}

TEST(AssetMime, ByLastExtension) {
  struct Case {
    const char* name;
    const char* mime;
  };
  // Case matters, so "a.PNG" falls back to the generic type. A name without a dot is taken as the
  // extension itself, which makes "png" an image.
  const Case cases[] = {
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"x_depth.mp4", "video/mp4"},
      {"a.PNG", "application/octet-stream"},
      {"png", "image/png"},
      {"a.gif", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asset_mime(c.name), c.mime);
  }
}

}  // namespace
}  // namespace kivo::workspace
