/*
 * Checks prepare_person_image, which reads a chosen picture from disk and returns the JPEG to be
 * stored, and person_photo_size, which works out the stored dimensions. The tests write generated
 * bytes to a temporary folder, prepare that file, and then either expect an app error or decode
 * the result and look at its size and pixels. Together they pin the byte limit, the limits on
 * sides and aspect, recognition by content, the white background and the turning of pictures that
 * carry an orientation.
 */
#include "services/replacement/people/person_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/ids.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/test_images.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using testkit::expect_app_error;
using vips::VImage;

constexpr const char* kNotAnImage = "请提供有效的 JPEG、PNG、WebP、BMP、TIFF 或 GIF 图片";
constexpr const char* kWrongSize = "人物参考图的宽和高均需为 300–6000 像素";
constexpr const char* kWrongAspect = "人物参考图的宽高比需大于 0.4 且小于 2.5";

struct Colour {
  double r, g, b;
};
constexpr Colour kRed{255, 0, 0}, kGreen{0, 200, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// Four plain quarters, so every turn and mirror puts a different colour in a corner.
VImage quarters(int width, int height) {
  // Each block is half the size in whole pixels, so callers should pass even sides: a width of 401
  // would give two blocks of 200 and a picture 400 wide.
  const auto block = [&](Colour c) {
    return testkit::solid(width / 2, height / 2, {c.r, c.g, c.b});
  };
  return VImage::arrayjoin({block(kRed), block(kGreen), block(kBlue), block(kYellow)},
                           VImage::option()->set("across", 2));
}

class PersonImage : public ::testing::Test {
 protected:
  PersonImage() { fs::create_directories(folder); }
  ~PersonImage() override { fs::remove_all(folder); }

  fs::path file(const std::string& bytes, const std::string& name = "photo") {
    const fs::path path = folder / name;
    EXPECT_TRUE(files::write_file(path, bytes));
    return path;
  }
  // The path for a picture that must be accepted: it checks that the result is a JPEG within the
  // size limit before decoding it. The file is called just "photo", so no extension can help with
  // recognising the format.
  image_codec::Picture prepared(const std::string& bytes) {
    const std::string jpeg = prepare_person_image(file(bytes));
    EXPECT_EQ(image_codec::sniff(jpeg), image_codec::Format::jpeg);
    EXPECT_LE(jpeg.size(), kMaxPersonPhotoBytes);
    return *image_codec::decode(jpeg);
  }

  // The fresh id gives each test object a folder of its own, so its destructor can remove the
  // whole folder without touching another test's files.
  fs::path folder = fs::temp_directory_path() / ("kivo-person-image-" + new_simple_id());
};

TEST_F(PersonImage, ReadCap) {
  expect_app_error([&] { prepare_person_image(folder / "missing.jpg"); },
                   "无法读取图片，请重新选择", "invalid_image");
  // A folder exists but holds no picture, so it gets the format message and not the one for a file
  // that cannot be read.
  expect_app_error([&] { prepare_person_image(folder); }, kNotAnImage, "invalid_image");
  // The cap is exclusive: exactly 30,000,000 bytes are too many.
  expect_app_error([&] { prepare_person_image(file(std::string(30'000'000, 'x'))); },
                   "单张人物参考图必须小于 30 MB", "invalid_image");
  // One byte less passes the cap and meets the format check.
  expect_app_error([&] { prepare_person_image(file(std::string(29'999'999, 'x'))); }, kNotAnImage,
                   "invalid_image");
  // Zeros after the end of a TIFF do not disturb it, as its parts are found through offsets. This
  // makes a valid picture of the largest size allowed, which shows that nothing below the cap is
  // refused for its length.
  std::string padded = testkit::tiff(testkit::gradient(400, 400));
  padded.resize(29'999'999, '\0');
  EXPECT_EQ(prepared(padded).width(), 400u);
}

TEST_F(PersonImage, SidesAndAspect) {
  struct Case {
    int width, height;
    const char* refusal;
    image_codec::Size stored = {};
  };
  // The aspect bounds are exclusive: 300 / 750 = 0.4 and 2000 / 800 = 2.5 are refused, while 749 /
  // 300, about 2.497, passes. The cases with a wrong side have an acceptable aspect, so the
  // message can come from the side alone. Accepted pictures are shrunk until the longer side is
  // 1536, and smaller ones such as 1000 x 800 are not enlarged.
  const Case cases[] = {
      {299, 500, kWrongSize},
      {500, 299, kWrongSize},
      {6001, 3000, kWrongSize},
      {3000, 6001, kWrongSize},
      {300, 750, kWrongAspect},
      {750, 300, kWrongAspect},
      {2000, 800, kWrongAspect},
      {300, 749, nullptr, {300, 749}},
      {749, 300, nullptr, {749, 300}},
      {6000, 6000, nullptr, {1536, 1536}},
      {4000, 3000, nullptr, {1536, 1152}},
      {3000, 4000, nullptr, {1152, 1536}},
      {1000, 800, nullptr, {1000, 800}},
      {2000, 801, nullptr, {1536, 616}},
      {1537, 1537, nullptr, {1536, 1536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string bytes = testkit::jpeg(testkit::solid(c.width, c.height, {90, 120, 150}));
    if (c.refusal) {
      expect_app_error([&] { prepare_person_image(file(bytes)); }, c.refusal, "invalid_image");
    } else {
      const auto picture = prepared(bytes);
      EXPECT_EQ((image_codec::Size{picture.width(), picture.height()}), c.stored);
    }
  }
}

TEST_F(PersonImage, StoredSize) {
  struct Case {
    image_codec::Size upright, stored;
  };
  // The shorter side is rounded up: 1201 * 1536 / 3000 = 614.9 gives 615, and 1202 gives 615.4 and
  // so 616, where rounding to the nearest would give 615. The first case, with an aspect of 5.12,
  // shows that this function does not judge the shape.
  const Case cases[] = {
      {{1536, 300}, {1536, 300}},  {{1537, 615}, {1536, 615}},  {{3000, 1201}, {1536, 615}},
      {{3000, 1202}, {1536, 616}}, {{1201, 3000}, {615, 1536}}, {{2000, 2000}, {1536, 1536}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(person_photo_size(c.upright), c.stored);
}

TEST_F(PersonImage, FormatFromTheBytes) {
  const VImage picture = quarters(400, 500);
  // Builds an icon around a valid PNG, to show that a readable picture inside does not make the
  // container acceptable. The 6 and 8 bytes here are followed by two numbers of 4 bytes, the PNG's
  // length and its position, so the PNG starts at 6 + 8 + 4 + 4 = 22. The numbers are written
  // lowest byte first.
  std::string ico("\0\0\1\0\1\0", 6);
  const std::string png = testkit::png(testkit::solid(64, 64, {1, 2, 3}));
  ico += std::string("\x40\x40\0\0\1\0\x20\0", 8);
  for (const std::uint32_t value : {static_cast<std::uint32_t>(png.size()), 22u})
    for (int i = 0; i < 4; ++i)
      ico += static_cast<char>((value >> (8 * i)) & 0xff);
  ico += png;
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"png", testkit::png(picture), true},
      {"jpeg", testkit::jpeg(picture), true},
      {"gif", testkit::gif(picture), true},
      {"webp", testkit::webp(picture), true},
      {"tiff", testkit::tiff(picture), true},
      {"bmp", testkit::bmp(picture), true},
      {"icon", ico, false},
      {"svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="500"/>)", false},
      {"text", "just words", false},
      {"a truncated png", testkit::png(picture).substr(0, 200), false},
  };
  // Accepted files have no extension and refused ones are called photo.jpg, so the name can
  // neither cause an acceptance nor rescue a file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      const auto out = prepared(c.bytes);
      EXPECT_EQ((image_codec::Size{out.width(), out.height()}), (image_codec::Size{400, 500}));
    } else {
      expect_app_error([&] { prepare_person_image(file(c.bytes, "photo.jpg")); }, kNotAnImage,
                       "invalid_image");
    }
  }
}

TEST_F(PersonImage, TransparencyOnWhite) {
  // The pixels are black with zero alpha. Dropping the alpha without blending would give black, so
  // a light result proves the white background.
  const VImage clear = testkit::solid(400, 400, {0, 0, 0, 0});
  const auto out = prepared(testkit::png(clear));
  const std::vector<std::uint8_t> samples = image_codec::samples(out);
  ASSERT_EQ(out.pixels.bands(), 3);
  // JPEG is lossy, so the check allows a few steps below 255.
  EXPECT_GE(samples[0], 250);
  EXPECT_GE(samples[1], 250);
  EXPECT_GE(samples[2], 250);
}

TEST_F(PersonImage, ExifOrientations) {
  // Stored 400 × 600: red top left, green top right, blue bottom left, yellow bottom right.
  struct Case {
    int orientation;
    image_codec::Size shown;
    Colour top_left, top_right;
  };
  // Orientations 5 to 8 swap the sides, so 400 x 600 is shown as 600 x 400. For 6 the picture is
  // turned a quarter clockwise: the blue corner at the bottom left moves to the top left, and red
  // moves to the top right. The eight pairs of top corners all differ, so two samples are enough
  // to tell the orientations apart.
  const Case cases[] = {
      {1, {400, 600}, kRed, kGreen},    {2, {400, 600}, kGreen, kRed},
      {3, {400, 600}, kYellow, kBlue},  {4, {400, 600}, kBlue, kYellow},
      {5, {600, 400}, kRed, kBlue},     {6, {600, 400}, kBlue, kRed},
      {7, {600, 400}, kYellow, kGreen}, {8, {600, 400}, kGreen, kYellow},
  };
  const VImage stored = quarters(400, 600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const auto out = prepared(testkit::jpeg_with_orientation(stored, c.orientation));
    ASSERT_EQ((image_codec::Size{out.width(), out.height()}), c.shown);
    // The points lie 20 pixels inside the corners, well within a quarter, and the tolerance of 24
    // absorbs the colour error of JPEG.
    const auto near = [&](int x, int y, Colour expected) {
      const std::vector<double> pixel = out.pixels.getpoint(x, y);
      EXPECT_NEAR(pixel[0], expected.r, 24);
      EXPECT_NEAR(pixel[1], expected.g, 24);
      EXPECT_NEAR(pixel[2], expected.b, 24);
    };
    near(20, 20, c.top_left);
    near(static_cast<int>(c.shown.width) - 20, 20, c.top_right);
  }
}

}  // namespace
}  // namespace kivo::replacement
