/*
 * Checks how reference pictures sent as data URLs are refused, re-encoded and listed. The first
 * tests call the normalising functions directly: a source goes in as base64 text and comes out as
 * a JPEG data URL, which stored_picture opens again so that size and colour can be compared. The
 * list test adds texts that are already stored, which pass through as they are. The SourceCommands
 * tests go through the command layer and the database instead, and check the two listing commands
 * against the table rows and the kind of character.
 */
#include <gtest/gtest.h>

#include "services/characters/sources.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "testkit/character_library.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

using characters::normalize_reference_source;
using characters::prepare_local_reference_sources;

// The label is worked into the error messages, so the expected texts in these tests depend on it.
constexpr std::string_view kLabel = "产品参考图";

// The stored JPEG of a normalised source, decoded.
image_codec::Picture stored_picture(const std::string& data_url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(data_url.starts_with(prefix));
  const auto bytes = base64::decode(std::string_view(data_url).substr(prefix.size()));
  EXPECT_TRUE(bytes);
  EXPECT_EQ(image_codec::sniff(*bytes), image_codec::Format::jpeg);
  return *image_codec::decode(*bytes);
}

TEST(ReferenceSourceNormalisation, Refusals) {
  const std::string png = testkit::png(testkit::solid(8, 8, {10, 20, 30}));
  const std::string png64 = base64::encode(png);
  // The first wording answers text that fails as a data URL or as base64. The second answers bytes
  // that came out of the base64 but do not make an acceptable picture.
  const std::string unreadable = "请上传有效的 JPG、PNG 或 WebP 产品参考图";
  const std::string undecodable = "请提供有效的 JPG、PNG 或 WebP 产品参考图";
  const std::string too_big = "单张产品参考图不能超过 10 MB";
  struct Case {
    std::string name;
    std::string source;
    std::string message;
  };
  // The first four cases carry a good PNG, so the header alone causes the refusal. The limit of 10
  // MiB is 10,485,760 bytes, which base64 turns into 4 * ceil(10,485,760 / 3) = 13,981,016
  // characters. '!' is not in the base64 alphabet, so "too big" at 13,981,017 shows that the
  // length is tested before decoding. 10,485,761 bytes encode to the same 13,981,016 characters,
  // so a second test on the decoded size has to refuse them. 9000 x 1000 is 9,000,000 pixels and
  // fails on width, while 6001 x 4000 is 24,004,000.
  const Case cases[] = {
      {"image/jpg header", "data:image/jpg;base64," + png64, unreadable},
      {"capital letters", "DATA:IMAGE/PNG;BASE64," + png64, unreadable},
      {"another parameter", "data:image/png;name=a;base64," + png64, unreadable},
      {"no comma", "data:image/png;base64" + png64, unreadable},
      {"white space in the payload", "data:image/png;base64, " + png64, unreadable},
      {"non-canonical padding", "data:image/png;base64,QUI", unreadable},
      {"payload one over the limit, never decoded",
       "data:image/png;base64," + std::string(13'981'017, '!'), too_big},
      {"payload at the limit is decoded", "data:image/png;base64," + std::string(13'981'016, '!'),
       unreadable},
      {"one byte over 10 MiB",
       "data:image/png;base64," + base64::encode(std::string(10'485'761, '\0')), too_big},
      {"exactly 10 MiB goes on to the format test",
       "data:image/png;base64," + base64::encode(std::string(10'485'760, '\0')), undecodable},
      {"GIF",
       data_url_of("image/png",
                   testkit::blob_bytes(testkit::solid(8, 8, {1, 2, 3}).gifsave_buffer())),
       undecodable},
      {"TIFF", data_url_of("image/png", testkit::tiff(testkit::solid(8, 8, {1, 2, 3}))),
       undecodable},
      {"truncated PNG", data_url_of("image/png", png.substr(0, png.size() / 2)), undecodable},
      {"wider than 8192",
       data_url_of("image/png", testkit::png(testkit::solid(9000, 1000, {9, 9, 9}))), undecodable},
      {"more than 24,000,000 pixels",
       data_url_of("image/png", testkit::png(testkit::solid(6001, 4000, {9, 9, 9}))),
       "产品参考图像素过大，请缩小后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_app_error([&] { normalize_reference_source(c.source, kLabel); }, c.message,
                     "invalid_image");
  }
}

TEST(ReferenceSourceNormalisation, StoredSizes) {
  struct Case {
    std::string name;
    std::string source;
    std::uint32_t width, height;
  };
  // Larger pictures shrink by one factor for both sides: 3000 x 1500 by 0.512 to 1536 x 768, and
  // 6000 x 4000 by 0.256 to 1536 x 1024. The 40 x 30 case shows that the declared type need not
  // match the bytes.
  const Case cases[] = {
      {"small keeps its size", data_url_of("image/png", testkit::png(testkit::gradient(1000, 800))),
       1000, 800},
      {"wide fits the box", data_url_of("image/webp", testkit::webp(testkit::gradient(3000, 1500))),
       1536, 768},
      {"PNG under a JPEG header",
       data_url_of("image/jpeg", testkit::png(testkit::gradient(40, 30))), 40, 30},
      {"on its side, turned upright",
       data_url_of("image/jpeg", testkit::jpeg_with_orientation(testkit::gradient(40, 20), 6)), 20,
       40},
      {"24,000,000 pixels pass",
       data_url_of("image/png", testkit::png(testkit::solid(6000, 4000, {9, 9, 9}))), 1536, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const image_codec::Picture picture =
        stored_picture(normalize_reference_source(c.source, kLabel));
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
  }
}

TEST(ReferenceSourceNormalisation, TransparencyBecomesWhite) {
  // The pixels are black with zero alpha, so dropping the alpha channel without blending would
  // give samples near 0. White is 255; the bound of 250 leaves room for JPEG loss.
  const std::string source =
      data_url_of("image/png", testkit::png(testkit::solid(16, 16, {0, 0, 0, 0})));
  const auto samples =
      image_codec::samples(stored_picture(normalize_reference_source(source, kLabel)));
  // An empty sample list would let the loop below pass without checking a pixel.
  ASSERT_FALSE(samples.empty());
  for (const std::uint8_t sample : samples)
    EXPECT_GE(sample, 250);
}

TEST(ReferenceSourcePreparation, ListRules) {
  const std::string a = png_source(1);
  const std::string b = png_source(2);
  // A stored text is never decoded, so even one that is no picture survives unchanged.
  const std::string stored = "data:image/png;base64,AAAA";

  // The second argument tells which texts may be kept as they are; it adds nothing to the result
  // by itself.
  EXPECT_EQ(prepare_local_reference_sources({}, {stored}, kLabel), std::vector<std::string>{});
  // Four entries are refused although a repeats and only three differ, so the limit applies before
  // duplicates are dropped.
  expect_app_error(
      [&] {
        prepare_local_reference_sources({a, a, b, stored}, {stored}, kLabel);
      },
      "最多上传 3 张产品参考图", "invalid_image");

  const auto twice = prepare_local_reference_sources({a, a}, {}, kLabel);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_TRUE(twice[0].starts_with("data:image/jpeg;base64,"));

  // a normalises to the same text as twice[0], so it takes the second place and the later copy is
  // dropped. This needs duplicates to be compared after normalising, and equal input to encode to
  // equal bytes.
  const auto mixed =
      prepare_local_reference_sources({stored, a, twice[0]}, {stored, twice[0]}, kLabel);
  EXPECT_EQ(mixed, (std::vector<std::string>{stored, twice[0]}));

  expect_app_error(
      [&] {
        prepare_local_reference_sources({a, "data:image/gif;base64,R0lG"}, {}, "参考图");
      },
      "请上传有效的 JPG、PNG 或 WebP 参考图", "invalid_image");
}

using SourceCommands = CharacterLibrary;

TEST_F(SourceCommands, ListsByKind) {
  const std::string person_id = person().at("id").get<std::string>();
  const std::string product_id = product().at("id").get<std::string>();
  EXPECT_EQ(value_of(call("list_product_sources", {{"characterId", product_id}})), ojson::array());
  EXPECT_EQ(value_of(call("list_clothing_sources", {{"characterId", person_id}})), ojson::array());
  // A known character of the other kind is an error, not an empty list, and differs in code from
  // an unknown id.
  expect_error(call("list_product_sources", {{"characterId", person_id}}), "该条目不是产品",
               "invalid_character");
  expect_error(call("list_clothing_sources", {{"characterId", product_id}}), "该条目不是人物",
               "invalid_character");
  expect_error(call("list_product_sources", {{"characterId", new_id()}}), "角色不存在",
               "not_found");
}

TEST_F(SourceCommands, ProductSourcesInTheirOrder) {
  const std::string id =
      product({{"product_sources", {png_source(3), png_source(4), png_source(5)}}})
          .at("id")
          .get<std::string>();
  const ojson listed = value_of(call("list_product_sources", {{"characterId", id}}));
  ASSERT_EQ(listed.size(), 3u);
  struct Row {
    std::string data_url;
    static Row from_row(const db::Row& row) { return {row.text("data_url")}; }
  };
  // Reading the rows by position gives the expected order independently of the command's answer.
  const auto stored = pool().query<Row>(
      "SELECT data_url FROM product_source_images WHERE character_id = ? ORDER BY position", id);
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(listed[i], stored[i].data_url);
}

TEST_F(SourceCommands, ReadFailureNamesTheLabel) {
  const std::string id = product().at("id").get<std::string>();
  // Renaming the table makes the read fail inside SQLite, whose message follows the prefix built
  // from the label.
  pool().execute("ALTER TABLE product_source_images RENAME TO product_sources_gone");
  expect_error(call("list_product_sources", {{"characterId", id}}),
               "读取产品参考图失败: no such table: product_source_images", "error");
  pool().execute("ALTER TABLE product_sources_gone RENAME TO product_source_images");
}

}  // namespace
}  // namespace kivo::testkit
