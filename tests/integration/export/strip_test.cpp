/*
 * Builds comic pages from stored panels, decodes the written PNG and checks its size and single
 * pixels. The fixture stores panel images in a workspace and build() runs them through
 * write_comic_strip, a file on disk and decode() into a Canvas. "strip" stacks panels in one
 * column with gaps; "staircase" uses two columns, the right one starting lower, with a margin
 * around them. Expected positions follow from the panel sizes and the 12-pixel spacing.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "services/export/strip.hpp"
#include "support/files.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_images.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using exports::Panel;
using Rgb = std::array<int, 3>;

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kFrame = {210, 210, 215};

struct Canvas {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> samples;
  int channels = 3;

  // Samples lie row by row with the channels of a pixel side by side. At width 40 and 3 channels,
  // pixel (2, 1) starts at (40 + 2) × 3 = 126. The coordinates are not checked against the size.
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t(y) * width + x) * std::size_t(channels);
    return {samples[i], samples[i + 1], samples[i + 2]};
  }
  // Pixels of the region that are clearly darker than the frame: the label's ink.
  int dark_pixels(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const {
    int count = 0;
    // The upper bounds are exclusive. The red channel alone is compared, and 180 lies below both
    // white (255) and the frame (210), so neither counts as ink.
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x)
        count += at(x, y)[0] < 180;
    return count;
  }
};

Canvas decode(const std::string& png) {
  const auto picture = image_codec::decode(png);
  EXPECT_TRUE(picture);
  Canvas canvas{picture->width(), picture->height(), image_codec::samples(*picture),
                picture->pixels.bands()};
  EXPECT_EQ(canvas.channels, 3) << "an RGB strip without alpha";
  return canvas;
}

class ComicStrip : public ::testing::Test {
 protected:
  // A stored panel of one colour.
  Panel panel(int width, int height, Rgb colour) {
    return store(testkit::png(testkit::solid(
                     width, height, {double(colour[0]), double(colour[1]), double(colour[2])})),
                 "png");
  }
  Panel store(const std::string& bytes, const std::string& ext) {
    const std::string key = testkit::storage_key(ext);
    EXPECT_TRUE(files::write_file(ws.storage() / key, bytes));
    // The running number becomes the panel's last field, so panels made one after another are
    // numbered from 0.
    return {key, ext, std::uint32_t(panels_made++)};
  }
  // The key is well formed but no file is written for it, so reading the panel fails.
  Panel missing() { return {testkit::storage_key("png"), "png", std::uint32_t(panels_made++)}; }
  std::string strip_file(const std::vector<Panel>& panels, std::string_view mode) {
    const fs::path out = ws.root() / "strip.png";
    exports::write_comic_strip(panels, mode, ws.storage(), out);
    auto bytes = files::read_file(out);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::string();
  }
  Canvas build(const std::vector<Panel>& panels, std::string_view mode) {
    return decode(strip_file(panels, mode));
  }

  testkit::TestWorkspace ws;
  int panels_made = 0;
};

TEST_F(ComicStrip, LayoutSizes) {
  const Rgb red = {250, 0, 0}, green = {0, 250, 0}, blue = {0, 0, 250};
  const std::vector<Panel> three = {panel(1024, 1536, red), panel(1024, 1536, green),
                                    panel(1024, 1536, blue)};
  struct Case {
    std::string_view name;
    std::vector<Panel> panels;
    std::string_view mode;
    std::uint32_t width, height;
  };
  // A strip is 3 × 1536 + 2 × 12 = 4632 high. Steps are 2 × 1024 + 3 × 12 = 2084 wide, and the
  // left column with panels one and three makes them 12 + 2 × 1536 + 12 = 3096 high. Without
  // panels the steps are 2 × 560 + 36 = 1156 wide. Only the exact lowercase "staircase" selects
  // steps.
  const Case cases[] = {
      {"three tall panels stacked", three, "strip", 1024, 4632},
      {"mode in other letter case is a strip", three, "Staircase", 1024, 4632},
      {"three tall panels in steps", three, "staircase", 2084, 3096},
      {"one panel in steps", {three[0]}, "staircase", 2084, 1536 + 24},
      {"no panel", {}, "strip", 800, 200},
      {"no panel in steps", {}, "staircase", 1156, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Canvas canvas = build(c.panels, c.mode);
    EXPECT_EQ(canvas.width, c.width);
    EXPECT_EQ(canvas.height, c.height);
  }

  const Canvas strip = build(three, "strip");
  EXPECT_EQ(strip.at(0, 1535), red);
  EXPECT_EQ(strip.at(0, 1536), kWhite) << "12 white pixels between panels";
  EXPECT_EQ(strip.at(0, 1547), kWhite);
  EXPECT_EQ(strip.at(0, 1548), green);

  const Canvas steps = build(three, "staircase");
  EXPECT_EQ(steps.at(11, 12), kWhite);
  EXPECT_EQ(steps.at(12, 12), red);
  EXPECT_EQ(steps.at(12, 12 + 1536), blue) << "the left column has no gap";
  // The right column begins at x = 12 + 1024 + 12 = 1048 and y = 12 + 1536 / 2 = 780, so row 779
  // is still background.
  EXPECT_EQ(steps.at(1024 + 24, 779), kWhite);
  EXPECT_EQ(steps.at(1024 + 24, 780), green) << "the right column starts half a panel lower";
  EXPECT_EQ(steps.at(2083, 780), kWhite);
}

TEST_F(ComicStrip, CanvasBeyondThePixelBudgetIsRefused) {
  // One very wide panel makes every other panel as wide; a narrow one then grows very tall.
  const Rgb grey = {90, 90, 90};
  // At a width of 60000 the 1 × 60000 panel would need 3.6 billion rows. Two of the 1 × 40000
  // panels need 2.4 billion each, 4.8 billion together, which passes 2^32; a 32-bit sum would wrap
  // round.
  const Panel wide = panel(60000, 1, grey);
  const Panel narrow = panel(1, 60000, grey);
  const Panel thin = panel(1, 40000, grey);
  struct Case {
    std::string_view name;
    std::vector<Panel> panels;
    std::string_view mode;
  };
  const Case cases[] = {
      {"one column", {wide, narrow}, "strip"},
      {"two columns", {wide, narrow}, "staircase"},
      {"heights that add up past 32 bits", {wide, thin, thin}, "strip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::expect_app_error([&] { strip_file(c.panels, c.mode); },
                              "长图尺寸过大（超过 2 亿像素），请减少分镜或使用尺寸较小的图片",
                              "error");
  }
  // A wide panel on its own stays well within the budget.
  EXPECT_EQ(build({wide}, "strip").width, 60000u);
}

TEST_F(ComicStrip, SmallerPictureIsCentredNotEnlarged) {
  const Rgb red = {250, 0, 0};
  // The first box takes the full width of 1200 and keeps the 800 × 1200 ratio, so it is 1800 high.
  // The picture keeps its size and is centred at x = (1200 − 800) / 2 = 200 and y = (1800 − 1200)
  // / 2 = 300, ending at (999, 1499).
  const Canvas canvas = build({panel(800, 1200, red), panel(1200, 1200, red)}, "strip");
  EXPECT_EQ(canvas.width, 1200u);
  EXPECT_EQ(canvas.height, 1800u + 12 + 1200);
  EXPECT_EQ(canvas.at(199, 300), kWhite);
  EXPECT_EQ(canvas.at(200, 299), kWhite);
  EXPECT_EQ(canvas.at(200, 300), red);
  EXPECT_EQ(canvas.at(999, 1499), red);
  EXPECT_EQ(canvas.at(1000, 1499), kWhite);
}

TEST_F(ComicStrip, LargerPictureIsShrunkToItsBox) {
  const Rgb blue = {0, 0, 250};
  const exports::RgbImage box = exports::panel_image(panel(400, 100, blue), 200, 100, ws.storage());
  EXPECT_EQ(box.width, 200u);
  EXPECT_EQ(box.height, 100u);
  // The picture covers rows 25 to 74. Blue is 250 in the picture and 255 in the white around it,
  // so this channel alone tells them apart.
  EXPECT_EQ(box.at(100, 24)[2], 255) << "400 × 100 shrinks to 200 × 50, centred";
  EXPECT_EQ(box.at(100, 50)[2], 250);
}

TEST_F(ComicStrip, UnreadablePanelsBecomeNumberedPlaceholders) {
  struct Case {
    std::string_view mode;
    std::uint32_t side;
  };
  // Without a readable size a panel becomes a square, as wide as the layout's default column: 800
  // in a strip, 560 in steps.
  for (const auto& c : {Case{"strip", 800}, Case{"staircase", 560}}) {
    SCOPED_TRACE(c.mode);
    // Restarts the numbering, so both layouts label their panels alike.
    panels_made = 0;
    const Canvas canvas = build({missing(), missing()}, c.mode);
    // Steps have a margin of 12 around them, a strip has none.
    const std::uint32_t left = c.mode == "strip" ? 0 : 12, top = c.mode == "strip" ? 0 : 12;
    // The frame is two pixels thick: offsets 0 and 1 have its colour, and offset 2 is white again.
    EXPECT_EQ(canvas.at(left, top), kFrame);
    EXPECT_EQ(canvas.at(left + 1, top + 1), kFrame);
    EXPECT_EQ(canvas.at(left + 2, top + 2), kWhite);
    EXPECT_EQ(canvas.at(left + c.side - 1, top + c.side - 1), kFrame);
    const std::uint32_t middle = c.side / 2;
    EXPECT_GT(canvas.dark_pixels(left + middle - 60, top + middle - 40, left + middle + 60,
                                 top + middle + 40),
              50)
        << "the label sits in the middle";
    // The area inside the frame and above the label must hold no ink, so the text cannot have
    // spread or moved up.
    EXPECT_EQ(canvas.dark_pixels(left + 2, top + 2, left + c.side - 2, top + middle - 60), 0);
  }
}

TEST_F(ComicStrip, PanelThatOnlyFailsToDecodeKeepsItsProbedHeight) {
  std::string truncated = testkit::png(testkit::gradient(400, 200));
  // Half of the file still holds the PNG header, so the size can be probed although the pixels
  // cannot be decoded. The placeholder then keeps 400 × 200 instead of falling back to the 800
  // square.
  truncated.resize(truncated.size() / 2);
  const Canvas canvas = build({store(truncated, "png")}, "strip");
  EXPECT_EQ(canvas.width, 400u);
  EXPECT_EQ(canvas.height, 200u);
  EXPECT_EQ(canvas.at(0, 0), kFrame);
  EXPECT_GT(canvas.dark_pixels(150, 60, 250, 140), 50);
}

TEST_F(ComicStrip, TransparentAreasShowTheirStoredColour) {
  const Canvas canvas =
      build({store(testkit::png(testkit::solid(20, 20, {10, 200, 30, 0})), "png")}, "strip");
  EXPECT_EQ(canvas.at(10, 10), (Rgb{10, 200, 30}));
}

// A photo stored sideways with an orientation tag shows upright in the pages; the export draws
// it the same way, in both layouts.
TEST_F(ComicStrip, PicturesAreDrawnUpright) {
  // Stored 200 × 100, red left and blue right; orientation 6 turns it a quarter clockwise, so
  // upright it is 100 × 200 with red on top.
  const vips::VImage stored =
      testkit::solid(100, 100, {250, 0, 0})
          .join(testkit::solid(100, 100, {0, 0, 250}), VIPS_DIRECTION_HORIZONTAL);
  // The tag only says how to turn the picture; the stored pixels stay 200 × 100. Both the layout
  // and the drawing must apply it, or the box and its content would disagree.
  const Panel sideways = store(testkit::jpeg_with_orientation(stored, 6), "jpg");
  // JPEG is lossy, so colours are tested by range and not for equality.
  const auto reddish = [](Rgb c) { return c[0] > 200 && c[2] < 60; };
  const auto bluish = [](Rgb c) { return c[2] > 200 && c[0] < 60; };

  const Canvas strip = build({sideways}, "strip");
  EXPECT_EQ(strip.width, 100u);
  EXPECT_EQ(strip.height, 200u);
  EXPECT_TRUE(reddish(strip.at(50, 40)));
  EXPECT_TRUE(bluish(strip.at(50, 160)));

  const Canvas steps = build({sideways, sideways}, "staircase");
  EXPECT_EQ(steps.width, 2 * 100u + 3 * 12);
  EXPECT_TRUE(reddish(steps.at(12 + 50, 12 + 40)));
  EXPECT_TRUE(bluish(steps.at(12 + 50, 12 + 160)));
  // The right column starts at x = 12 + 100 + 12 = 124 and y = 12 + 200 / 2 = 112; 40 rows further
  // down is still in the red upper half.
  EXPECT_TRUE(reddish(steps.at(124 + 50, 112 + 40))) << "the right column starts 100 lower";
}

}  // namespace
}  // namespace kivo
