/*
 * Checks how character references turn into JPEG data URLs, and which error is reported when they
 * cannot. The tests put picture files into the workspace's storage, encode references to them, and
 * decode the resulting URLs again to look at size and pixels. The error tests also pin the order
 * of the checks: a blank key is reported first, then too many references, and only after that are
 * files read.
 */
#include "services/video/prompt/images.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/test_images.hpp"
#include "testkit/test_workspace.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::video {
namespace {

using testkit::person;
using testkit::product;

constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kWide = "0123456789abcdef0123456789abcdef.png";
constexpr std::string_view kTransparent = "fedcba9876543210fedcba9876543210.png";

class ReferenceImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One picture is larger than either box and has to shrink; the other is small and fully
    // transparent.
    store(kWide, testkit::png(testkit::gradient(3000, 1000)));
    store(kTransparent, testkit::png(testkit::solid(40, 20, {0, 0, 0, 0})));
  }

  void store(std::string_view key, const std::string& bytes) {
    std::ofstream(ws.storage() / key, std::ios::binary) << bytes;
  }

  std::vector<std::string> encode(const std::vector<CharacterReference>& refs) {
    GroupReferences list;
    // Taken by reference because the list stores addresses: a pointer to a loop copy would dangle
    // after the iteration. The references must also outlive the encoding call.
    for (const CharacterReference& r : refs)
      list.push_back(&r);
    return encode_reference_images(ws.storage(), list);
  }

  void expect_error(const std::vector<CharacterReference>& refs, std::string_view message) {
    testkit::expect_app_error([&] { encode(refs); }, message, "video_provider_error");
  }

  // Reverses the encoding step by step: prefix, Base64, then the JPEG itself.
  static image_codec::Picture picture_of(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kJpegPrefix)) << url.substr(0, 40);
    auto bytes = base64::decode(std::string_view(url).substr(kJpegPrefix.size()));
    EXPECT_TRUE(bytes);
    auto picture = image_codec::decode(bytes.value_or(""));
    EXPECT_TRUE(picture);
    return std::move(picture.value());
  }

  testkit::TestWorkspace ws;
};

TEST_F(ReferenceImagesTest, ProductsGetTheLargerBoxPersonsTheSmaller) {
  const std::vector<std::string> urls = encode({
      person("a", "小明", std::string(kWide)),
      product("b", "杯", std::string(kWide)),
  });
  ASSERT_EQ(urls.size(), 2u);
  const image_codec::Picture as_person = picture_of(urls[0]);
  // The longer side is scaled to the box and the other follows: 1000 × 768 / 3000 = 256 for a
  // person. For a product, 1000 × 1280 / 3000 = 426.67, which rounds to 427.
  EXPECT_EQ(as_person.width(), 768u);
  EXPECT_EQ(as_person.height(), 256u);
  const image_codec::Picture as_product = picture_of(urls[1]);
  EXPECT_EQ(as_product.width(), 1280u);
  EXPECT_EQ(as_product.height(), 427u);
}

TEST_F(ReferenceImagesTest, TransparencyIsFlattenedOnWhite) {
  const auto urls = encode({product("b", "杯", std::string(kTransparent))});
  const image_codec::Picture picture = picture_of(urls.at(0));
  // A picture that already fits its box is not enlarged.
  EXPECT_EQ(picture.width(), 40u);
  EXPECT_FALSE(picture.has_alpha());
  // The source pixels are black beneath their transparency, so merely dropping the alpha channel
  // would give a minimum near 0. The limit is 250 and not 255 because JPEG is lossy.
  EXPECT_GE(picture.pixels.min(), 250.0);
}

TEST_F(ReferenceImagesTest, NoReferencesGiveNoImages) {
  EXPECT_TRUE(encode({}).empty());
}

TEST_F(ReferenceImagesTest, BlankKeyFailsFirstEvenOverTheCount) {
  std::vector<CharacterReference> refs;
  for (int i = 0; i < 6; ++i)
    refs.push_back(person("c" + std::to_string(i), "人" + std::to_string(i), "missing.png"));
  // Whitespace counts as blank just like a missing key. With six references the count is over the
  // limit as well, yet the first blank key in list order decides the message.
  refs[4].storage_key = " \t";
  refs[5].storage_key = std::nullopt;
  expect_error(refs, "「人4」尚未设置参考图，请到角色库提供图片后重试");

  // Once 人4 has a key again, the next blank one, 人5, is named.
  refs[4].storage_key = "missing.png";
  expect_error(refs, "「人5」尚未设置参考图，请到角色库提供图片后重试");
}

TEST_F(ReferenceImagesTest, SixReferencesFailBeforeAnyFileIsRead) {
  std::vector<CharacterReference> refs;
  // None of these files exists: reading one would fail with another message.
  for (int i = 0; i < 6; ++i)
    refs.push_back(person("c" + std::to_string(i), "人", "nowhere.png"));
  expect_error(refs, "本段选择了 6 张人物与产品参考图，最多支持 5 张，请减少绑定后重试");
}

TEST_F(ReferenceImagesTest, FilesThatCannotBeReadOrDecoded) {
  constexpr std::string_view kGarbage = "11111111111111111111111111111111.png";
  constexpr std::string_view kSvg = "22222222222222222222222222222222.svg";
  store(kGarbage, "not an image at all");
  // Well-formed SVG, so the refusal is about the format and not about broken content.
  store(kSvg, R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
  // A picture that could be decoded, so the "file does not exist" answer for the key with "../"
  // cannot be blamed on its content.
  std::ofstream(ws.root() / "outside.png") << testkit::png(testkit::gradient(8, 8));

  struct Case {
    std::string name;
    CharacterReference ref;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", person("a", "甲", "33333333333333333333333333333333.png"),
       "「甲」的参考图文件不存在，请到角色库重新提供图片"},
      {"a key reaching outside the media store", person("a", "甲", "../outside.png"),
       "「甲」的参考图文件不存在，请到角色库重新提供图片"},
      {"garbage for a person", person("a", "甲", std::string(kGarbage)),
       "「甲」的参考图无法解码，请到角色库重新提供有效图片"},
      {"garbage for a product", product("p", "杯", std::string(kGarbage)),
       "「杯」的参考图无法解码，请到角色库重新提供有效图片"},
      {"vector picture for a person", person("a", "甲", std::string(kSvg)),
       "「甲」的参考图无法解码，请到角色库重新提供有效图片"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good reference before it is encoded first; the failing one decides the answer.
    expect_error({product("ok", "好", std::string(kWide)), c.ref}, c.message);
  }
}

}  // namespace
}  // namespace kivo::video
