/*
 * Takes image_codec from raw bytes to pixels and back to JPEG: sniff names a format from the
 * signature, probe reads the header, decode gives 8-bit sRGB pictures and encode_jpeg writes one
 * out again. Inputs are built in memory by testkit, largely from small gradients, and mostly run
 * through tables whose row name goes into the failure trace. Refusals are told apart by
 * DecodeError, and probe and decode must reach the same verdict on size limits.
 */
#include "support/image_codec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testkit/test_images.hpp"

namespace kivo {
namespace {

using namespace std::string_literals;
using image_codec::DecodeError;
using image_codec::Format;

TEST(ImageCodecSniff, RecognisesOnlySupportedSignatures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Format> expected;
  };
  const vips::VImage picture = testkit::gradient(8, 6);
  // The s suffix keeps the zero bytes in a literal: "RIFF\x10\x00"s holds six bytes, where a plain
  // literal would end at the first zero. The rows cut short open like a supported format but lack
  // the rest of what sniff needs, so they must give no format at all.
  const Case cases[] = {
      {"png", testkit::png(picture), Format::png},
      {"jpeg", testkit::jpeg(picture), Format::jpeg},
      {"webp", testkit::webp(picture), Format::webp},
      {"gif", testkit::animated_gif({picture}), Format::gif},
      {"tiff", testkit::tiff(picture), Format::tiff},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"xml svg", "<?xml version=\"1.0\"?><svg/>", std::nullopt},
      {"bmp cut short", "BM\x36\x00\x00\x00"s, std::nullopt},
      {"riff of another kind", "RIFF\x10\x00\x00\x00WAVEfmt "s, std::nullopt},
      {"riff cut short", "RIFF\x10\x00"s, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image_codec::sniff(c.bytes), c.expected);
  }
}

TEST(ImageCodecDecode, EveryFormatBecomesEightBitSrgb) {
  struct Case {
    const char* name;
    std::string bytes;
    // Bands expected after decoding. Grey is spread to three, and an alpha band adds one, so grey
    // with alpha goes from 2 bands to 4.
    int channels;
  };
  const Case cases[] = {
      {"png rgb", testkit::png(testkit::gradient(40, 30)), 3},
      {"png rgba keeps alpha", testkit::png(testkit::gradient(40, 30, 4)), 4},
      {"png grey spreads to rgb", testkit::png(testkit::gradient(40, 30, 1)), 3},
      {"png grey with alpha", testkit::png(testkit::gradient(40, 30, 2)), 4},
      {"png 16-bit", testkit::png(testkit::gradient(40, 30, 3, true)), 3},
      {"png 16-bit grey", testkit::png(testkit::gradient(40, 30, 1, true)), 3},
      {"jpeg", testkit::jpeg(testkit::gradient(40, 30)), 3},
      {"webp", testkit::webp(testkit::gradient(40, 30)), 3},
      {"gif", testkit::animated_gif({testkit::gradient(40, 30)}), 3},
      {"tiff", testkit::tiff(testkit::gradient(40, 30)), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = image_codec::decode(c.bytes);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width(), 40u);
    EXPECT_EQ(picture->height(), 30u);
    EXPECT_EQ(picture->pixels.bands(), c.channels);
    EXPECT_EQ(picture->pixels.format(), VIPS_FORMAT_UCHAR);
  }
}

TEST(ImageCodecDecode, SixteenBitSamplesAreScaledNotClipped) {
  // new_from_image gives its constants the sample format of the image it is called on, so the cast
  // to float comes first; on the 8-bit black image 65535 would be cut to 255. The RGB16 tag marks
  // the samples as full-range 16-bit. 32896 is 128 × 257, so scaling gives 128, while clipping
  // would give 255.
  const vips::VImage rgb16 =
      vips::VImage::black(4, 4)
          .cast(VIPS_FORMAT_FLOAT)
          .new_from_image({65535, 32896, 0})
          .cast(VIPS_FORMAT_USHORT)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const auto picture = image_codec::decode(testkit::png(rgb16));
  ASSERT_TRUE(picture.has_value());
  const auto samples = image_codec::samples(*picture);
  EXPECT_EQ(samples[0], 255);
  EXPECT_NEAR(samples[1], 128, 1);
  EXPECT_EQ(samples[2], 0);
}

TEST(ImageCodecDecode, AnimatedGifGivesItsFirstFrame) {
  // Red comes first and blue second, so a high first sample and a low third one identify the
  // frame. The height matters too: libvips stacks the frames of an animation when it loads them
  // all, which would give 24 rows instead of 12. The colour bounds are loose to leave room for the
  // GIF's palette.
  const std::string gif = testkit::animated_gif(
      {testkit::solid(16, 12, {255, 0, 0}), testkit::solid(16, 12, {0, 0, 255})});
  const auto picture = image_codec::decode(gif);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width(), 16u);
  EXPECT_EQ(picture->height(), 12u);
  const auto samples = image_codec::samples(*picture);
  EXPECT_GT(samples[0], 200);
  EXPECT_LT(samples[2], 50);
}

TEST(ImageCodecDecode, RefusesWhatItMustNotTrust) {
  const std::string png = testkit::png(testkit::gradient(64, 48));
  const std::string jpeg = testkit::jpeg(testkit::gradient(64, 48));
  const std::string webp = testkit::webp(testkit::gradient(64, 48));
  const std::string gif = testkit::animated_gif({testkit::gradient(64, 48)});
  struct Case {
    const char* name;
    std::string bytes;
    DecodeError expected;
  };
  // `unrecognised` is for bytes whose signature matches no format, `damaged` for a known signature
  // with unusable content. The first 8 bytes of a PNG are its whole signature, so that row gets
  // past recognition and fails on the missing chunks.
  const Case cases[] = {
      {"svg is never parsed", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9"/>)",
       DecodeError::unrecognised},
      {"empty", "", DecodeError::unrecognised},
      {"png signature only", png.substr(0, 8), DecodeError::damaged},
      {"truncated png", png.substr(0, png.size() / 2), DecodeError::damaged},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), DecodeError::damaged},
      {"truncated webp", webp.substr(0, webp.size() / 2), DecodeError::damaged},
      {"truncated gif", gif.substr(0, gif.size() / 2), DecodeError::damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = image_codec::decode(c.bytes);
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error(), c.expected);
  }
}

TEST(ImageCodecDecode, LimitsAreCheckedAgainstTheHeader) {
  const std::string png = testkit::png(testkit::gradient(100, 50, 4));
  struct Case {
    const char* name;
    image_codec::Limits limits;
    bool passes;
  };
  // The picture has 100 × 50 = 5000 pixels and, at 4 bands of one byte, takes 20000 bytes decoded.
  // A limit equal to the value passes and one less fails, which pins the comparisons as inclusive.
  const Case cases[] = {
      {"defaults", {}, true},
      {"width at its limit", {.max_width = 100}, true},
      {"width over", {.max_width = 99}, false},
      {"height over", {.max_height = 49}, false},
      {"pixels at the limit", {.max_pixels = 5000}, true},
      {"pixels over", {.max_pixels = 4999}, false},
      {"memory at the limit", {.max_decoded_bytes = 20000}, true},
      {"memory over", {.max_decoded_bytes = 19999}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = image_codec::probe(png, c.limits);
    const auto picture = image_codec::decode(png, {.limits = c.limits});
    EXPECT_EQ(header.has_value(), c.passes);
    EXPECT_EQ(picture.has_value(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(header.error(), DecodeError::too_large);
      EXPECT_EQ(picture.error(), DecodeError::too_large);
    }
  }
}

TEST(ImageCodecDecode, OrientationIsAppliedOnlyWhenAsked) {
  // Orientation 6 calls for a quarter turn, so width and height swap once it is applied: 40 × 30
  // stored becomes 30 × 40 upright. probe reports the stored size next to the tag, and a caller
  // that wants the upright size has to swap them itself.
  const std::string jpeg = testkit::jpeg_with_orientation(testkit::gradient(40, 30), 6);
  const auto header = image_codec::probe(jpeg);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->orientation, 6);
  EXPECT_EQ(header->width, 40u);

  const auto as_stored = image_codec::decode(jpeg);
  ASSERT_TRUE(as_stored.has_value());
  EXPECT_EQ(as_stored->width(), 40u);

  const auto upright = image_codec::decode(jpeg, {.limits = {}, .apply_orientation = true});
  ASSERT_TRUE(upright.has_value());
  EXPECT_EQ(upright->width(), 30u);
  EXPECT_EQ(upright->height(), 40u);
}

TEST(ImageCodecEncode, JpegCarriesNoMetadataOfTheSource) {
  // Decoded without applying the orientation, so the pixels stay 40 wide. The new file must then
  // read as orientation 1: had the tag 6 been carried over, viewers would turn the picture.
  const auto picture =
      image_codec::decode(testkit::jpeg_with_orientation(testkit::gradient(40, 30), 6));
  ASSERT_TRUE(picture.has_value());
  const auto jpeg = image_codec::encode_jpeg(*picture, 85);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->find("Exif"), std::string::npos);
  const auto header = image_codec::probe(*jpeg);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->orientation, 1);
  EXPECT_EQ(header->width, 40u);
}

}  // namespace
}  // namespace kivo
