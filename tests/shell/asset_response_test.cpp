/*
 * Checks the step from a Range header and an opened file to the finished answer, without a server.
 * counting_range is tried on its own for which header values it lets through; asset_response is
 * given either nothing, for the 404, or a file built by opened(), and its status, headers and body
 * or stream are compared. Header lists are compared as vectors, so an extra header or a changed
 * order fails too.
 */
#include "platform/asset_response.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::platform {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Judges the bytes of the header and not its syntax: "bytes= 0-1" counts in spite of the stray
// space, while a newline, 0x7f or a byte above it makes the value count as absent.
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

// A file of the given bytes, opened as the workspace hands it over.
workspace::AssetFile opened(const testkit::TempFolder& temp, std::string_view bytes,
                            std::string served, std::optional<std::string> content_range = {},
                            std::uint64_t offset = 0, std::uint64_t length = 0) {
  // The name on disk is the same for each call and has no extension, so the content type can only
  // follow from `served`.
  const auto path = temp.path() / "served";
  EXPECT_TRUE(files::write_file(path, bytes));
  // Without a content range the length argument is ignored and the full size is used, 4 for
  // "png!". Braced initialisers run left to right, so content_range is tested before the last one
  // moves from it.
  return {runtime::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), offset,
          content_range ? length : bytes.size(), std::move(served), std::move(content_range)};
}

// A whole file goes out as a stream read while the answer is sent, a range as its bytes.
TEST(AssetResponse, HeadersInTheirOrder) {
  struct Case {
    const char* name;
    std::string content;
    std::string served;
    std::optional<std::string> content_range;
    std::uint64_t offset;
    std::uint64_t length;
    int status;
    Headers headers;
    std::string body;
  };
  // Accept-Ranges appears for the clip names even when the whole file is sent, but not for the
  // storage names. In the range row, offset 1 and length 2 of "abc" give "bc", which is "bytes
  // 1-2/3" because both ends are inclusive.
  const Case cases[] = {
      {"storage image",
       "png!",
       "0123456789abcdef0123456789abcdef.png",
       std::nullopt,
       0,
       0,
       200,
       {{"Content-Type", "image/png"},
        {"Content-Length", "4"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"}},
       "png!"},
      {"storage video is never sliced",
       "mp4",
       "0123456789abcdef0123456789abcdef.mp4",
       std::nullopt,
       0,
       0,
       200,
       {{"Content-Type", "video/mp4"},
        {"Content-Length", "3"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"}},
       "mp4"},
      {"clip video whole",
       "abc",
       "7d444840-9dc0-11d1-b245-5ffdce74fad2_source.mp4",
       std::nullopt,
       0,
       0,
       200,
       {{"Content-Type", "video/mp4"},
        {"Content-Length", "3"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
        {"Accept-Ranges", "bytes"}},
       "abc"},
      {"clip video range",
       "abc",
       "7d444840-9dc0-11d1-b245-5ffdce74fad2_source.mp4",
       "bytes 1-2/3",
       1,
       2,
       206,
       {{"Content-Type", "video/mp4"},
        {"Content-Length", "2"},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range", "bytes 1-2/3"},
        {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}},
       "bc"},
  };
  testkit::TempFolder temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssetResponse out =
        asset_response(opened(temp, c.content, c.served, c.content_range, c.offset, c.length));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.headers, c.headers);
    if (c.content_range) {
      EXPECT_FALSE(out.stream);
      EXPECT_EQ(out.body, c.body);
    } else {
      EXPECT_TRUE(out.body.empty());
      EXPECT_EQ(out.stream_length, c.body.size());
      // A failed read becomes an empty string, which cannot pass for a match because no row
      // expects an empty body.
      EXPECT_EQ(files::read_rest(out.stream.get()).value_or(""), c.body);
    }
  }
}

}  // namespace
}  // namespace kivo::platform
