#include "platform/asset_response.hpp"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(CountingRange, OnlyVisibleAsciiAndTabCount) {
  struct Case {
    const char* name;
    std::optional<std::string_view> header;
    bool counts;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"plain", "bytes=0-99", true},
      {"tab", "bytes=0-\t", true},
      {"space", "bytes= 0-1", true},
      {"delete byte", "bytes=0-1\x7f", false},
      {"newline", "bytes=0-1\n", false},
      {"non-ascii", "bytes=0-\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counting_range(c.header).has_value(), c.counts);
  }
}

TEST(AssetResponse, NotFoundCarriesNoContentType) {
  const AssetResponse out = asset_response(std::nullopt);
  EXPECT_EQ(out.status, 404);
  EXPECT_EQ(out.body, "not found");
  EXPECT_EQ(out.headers,
            (Headers{{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}}));
}

TEST(AssetResponse, HeadersInTheirOrder) {
  struct Case {
    const char* name;
    workspace::AssetRead read;
    int status;
    Headers headers;
  };
  const Case cases[] = {
      {"storage image",
       {"png!", "0123456789abcdef0123456789abcdef.png", std::nullopt},
       200,
       {{"Content-Type", "image/png"},
        {"Content-Length", "4"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"}}},
      {"storage video is never sliced",
       {"mp4", "0123456789abcdef0123456789abcdef.mp4", std::nullopt},
       200,
       {{"Content-Type", "video/mp4"},
        {"Content-Length", "3"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"}}},
      {"clip video whole",
       {"abc", "7d444840-9dc0-11d1-b245-5ffdce74fad2_source.mp4", std::nullopt},
       200,
       {{"Content-Type", "video/mp4"},
        {"Content-Length", "3"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
        {"Accept-Ranges", "bytes"}}},
      {"clip video range",
       {"bc", "7d444840-9dc0-11d1-b245-5ffdce74fad2_source.mp4", "bytes 1-2/3"},
       206,
       {{"Content-Type", "video/mp4"},
        {"Content-Length", "2"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range", "bytes 1-2/3"},
        {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AssetResponse out = asset_response(c.read);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.headers, c.headers);
    EXPECT_EQ(out.body, c.read.bytes);
  }
}

}  // namespace
}  // namespace kivo::platform
