/*
 * Checks how reference pictures become data URLs: fitted into a square box, laid on white and
 * encoded as JPEG, or passed on unchanged when they cannot be decoded. Inputs are generated with
 * the image testkit. Most results are decoded again, so the tests judge sizes and pixels and not
 * the encoder's exact bytes.
 */
#include "services/generation/reference_encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "testkit/test_images.hpp"

namespace kivo {
namespace {

using generation::Size;

// Undoes the encoding and checks each layer on the way: prefix, base64, JPEG signature, picture.
// ASSERT macros need a void function, so failures are recorded with EXPECT and a 1x1 black picture
// is returned, which lets the caller go on without reading an empty result.
image_codec::Picture decoded_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  const auto bytes = base64::decode(url.substr(prefix.size()));
  EXPECT_TRUE(bytes.has_value());
  EXPECT_EQ(image_codec::sniff(bytes.value_or("")), image_codec::Format::jpeg);
  auto picture = image_codec::decode(bytes.value_or(""));
  EXPECT_TRUE(picture.has_value());
  return picture.value_or(image_codec::Picture{testkit::solid(1, 1, {0, 0, 0})});
}

TEST(ReferenceFit, SizesInTheBox) {
  struct Case {
    Size source;
    std::uint32_t side;
    Size expected;
  };
  // The longer side shrinks to the limit and the other follows, rounded to nearest: 1000x3 in 768
  // gives 2.304, so 2, and 769x100 gives 99.87, so 100. No side falls below 1, as 1x100000 shows,
  // and a picture that already fits is not enlarged.
  const Case cases[] = {
      {{3000, 1000}, 768, {768, 256}},   {{1000, 3}, 768, {768, 2}},
      {{1000, 1}, 768, {768, 1}},        {{769, 100}, 768, {768, 100}},
      {{768, 768}, 768, {768, 768}},     {{3, 5}, 768, {3, 5}},
      {{4000, 3000}, 768, {768, 576}},   {{1, 100000}, 768, {1, 768}},
      {{3000, 1500}, 1536, {1536, 768}}, {{1000, 800}, 1536, {1000, 800}},
      {{2560, 1440}, 1280, {1280, 720}}, {{1001, 1000}, 1000, {1000, 999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.source.width << "x" << c.source.height << " in " << c.side);
    EXPECT_EQ(generation::fit_within(c.source, c.side), c.expected);
  }
}

TEST(ReferenceEncode, JpegHasTheFittedSize) {
  struct Case {
    int width, height;
    std::uint32_t expected_width, expected_height;
  };
  // Repeats some of the sizes above through the real encoder, to show that the computed size is
  // the one in the file.
  const Case cases[] = {
      {3000, 1000, 768, 256}, {1000, 3, 768, 2}, {1000, 1, 768, 1},
      {769, 100, 768, 100},   {20, 10, 20, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const auto url = generation::jpeg_reference_data_url(
        image_codec::Picture{testkit::gradient(c.width, c.height)}, 768);
    ASSERT_TRUE(url.has_value());
    const auto picture = decoded_data_url(*url);
    EXPECT_EQ(picture.width(), c.expected_width);
    EXPECT_EQ(picture.height(), c.expected_height);
  }
}

TEST(ReferenceFlatten, OnWhiteRoundingDown) {
  struct Case {
    std::uint8_t colour, alpha, expected;
  };
  // Expected is (colour * alpha + 255 * (255 - alpha)) / 255, rounded down. For colour 10 and
  // alpha 200 that is 16025 / 255 = 62.8, so 62; rounding to nearest would give 63.
  constexpr Case kCases[] = {
      {0, 255, 0},     {200, 255, 200}, {0, 0, 255},   {123, 0, 255},   {0, 128, 127},
      {255, 128, 255}, {100, 1, 254},   {10, 200, 62}, {254, 254, 254}, {1, 254, 1},
  };
  std::vector<std::uint8_t> rgba;
  for (const auto& c : kCases)
    rgba.insert(rgba.end(), {c.colour, c.colour, c.colour, c.alpha});
  // The cases form a picture one row high, one pixel per case, so pixel i belongs to case i.
  const auto flat = generation::flatten_on_white(
      image_codec::from_samples(rgba, static_cast<std::uint32_t>(std::size(kCases)), 1, 4));
  ASSERT_FALSE(flat.has_alpha());
  const auto rgb = image_codec::samples(flat);
  ASSERT_EQ(rgb.size(), std::size(kCases) * 3);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(::testing::Message()
                 << "c=" << int(kCases[i].colour) << " a=" << int(kCases[i].alpha));
    // The output has three samples per pixel; the first and the last are compared, and both must
    // match because the input is grey.
    EXPECT_EQ(rgb[i * 3], kCases[i].expected);
    EXPECT_EQ(rgb[i * 3 + 2], kCases[i].expected);
  }
}

TEST(ReferenceEncode, TransparentPngBecomesWhiteJpeg) {
  // Left half transparent black, right half opaque black.
  const vips::VImage left = testkit::solid(256, 512, {0, 0, 0, 0});
  // Both halves have the same colour and differ only in alpha, so dropping alpha without blending
  // would turn the left half black too.
  const vips::VImage right = testkit::solid(256, 512, {0, 0, 0, 255});
  const std::string png = testkit::png(left.join(right, VIPS_DIRECTION_HORIZONTAL));
  const auto picture = decoded_data_url(generation::compressed_reference_data_url("a.png", png));
  EXPECT_EQ(picture.width(), 512u);
  EXPECT_EQ(picture.height(), 512u);
  const auto samples = image_codec::samples(picture);
  const auto at = [&](int x, int y) {
    // Reads the red sample; 512 is the picture's width, checked just above.
    return samples[(static_cast<std::size_t>(y) * 512 + x) * 3];
  };
  // JPEG is lossy, so the limits leave some slack, and both points lie well away from the edge at
  // x = 256.
  EXPECT_GE(at(10, 10), 250);
  EXPECT_LE(at(500, 10), 5);
}

TEST(ReferenceEncode, AnimatedGifSendsItsFirstFrame) {
  const std::string gif = testkit::animated_gif(
      {testkit::solid(32, 32, {255, 0, 0}), testkit::solid(32, 32, {0, 0, 255})});
  const auto samples = image_codec::samples(
      decoded_data_url(generation::compressed_reference_data_url("a.gif", gif)));
  // Mostly red with little blue means the first frame was used; the second is pure blue.
  EXPECT_GT(samples[0], 200);
  EXPECT_LT(samples[2], 60);
}

TEST(ReferenceEncode, OrientationTagIsNeitherAppliedNorKept) {
  const std::string jpeg = testkit::jpeg_with_orientation(testkit::gradient(40, 30), 6);
  const std::string url = generation::compressed_reference_data_url("a.jpg", jpeg);
  const auto bytes = base64::decode(url.substr(url.find(',') + 1)).value_or("");
  const auto header = image_codec::probe(bytes);
  ASSERT_TRUE(header.has_value());
  // Orientation 6 stands for a quarter turn, so applying it would give a width of 30. Still 40
  // wide and orientation 1 together show that the tag was neither applied nor copied.
  EXPECT_EQ(header->width, 40u);
  EXPECT_EQ(header->orientation, 1);
}

TEST(ReferenceEncode, SixteenBitGreyIsEncoded) {
  // One 16-bit channel has to be reduced to 8 bits for JPEG; 900x300 then fits as 768x256.
  const auto url = generation::jpeg_reference_data_url(
      image_codec::Picture{testkit::gradient(900, 300, 1, true)}, 768);
  ASSERT_TRUE(url.has_value());
  const auto picture = decoded_data_url(*url);
  EXPECT_EQ(picture.width(), 768u);
  EXPECT_EQ(picture.height(), 256u);
}

TEST(ReferenceFallback, UndecodableBytesTravelUnchanged) {
  const std::string jpeg = testkit::jpeg(testkit::gradient(64, 48));
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="2048" height="2048"></svg>)";
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime_type;
  };
  // The type comes from the text after the last dot, ignoring case; an unknown, missing or empty
  // extension gives image/png. The JPEG cut in half still has a valid start, so it shows that a
  // picture failing partway also falls back.
  const Case cases[] = {
      {"placeholder.svg", svg, "image/svg+xml"},
      {"x.JPG", "not a picture at all", "image/jpeg"},
      {"noextension", "not a picture at all", "image/png"},
      {"cut.jpeg", jpeg.substr(0, jpeg.size() / 2), "image/jpeg"},
      {"trailing.", "junk", "image/png"},
      {"a.WebP", "junk", "image/webp"},
      {"archive.tar.gz", "junk", "image/png"},
      {"empty.jpg", "", "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload must be the original bytes, so empty input yields just the prefix.
    EXPECT_EQ(generation::compressed_reference_data_url(c.name, c.bytes),
              std::string("data:") + c.mime_type + ";base64," + base64::encode(c.bytes));
  }
}

}  // namespace
}  // namespace kivo
