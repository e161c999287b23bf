/*
 * Draws a project's panels into one tall PNG, in a single column or in two staggered ones.
 * write_comic_strip measures the panels, takes the widest as the common width and turns each size
 * into a height, from which layout gives every panel its place. write_page then goes down the page
 * row by row, takes each panel from PanelsAhead when its first row comes and drops it after its
 * last, so no canvas for the whole page is built. A panel that cannot be read or decoded becomes a
 * numbered placeholder instead of ending the export.
 */
#include "services/export/strip.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "embedded/fonts.hpp"
#include "runtime/spawn.hpp"
#include "services/export/png_rows.hpp"
#include "support/error.hpp"
#include "support/image_codec.hpp"

namespace kivo::exports {
namespace {

// Separates the panels of the plain strip. The staircase uses it for the margins and between its
// columns, while panels within one column touch.
constexpr std::uint32_t kGap = 12;
// This width and the next apply only when no panel could be measured; the staircase one is for a
// single column.
constexpr std::uint32_t kStripWidth = 800;
constexpr std::uint32_t kStaircaseWidth = 560;
constexpr std::uint32_t kEmptyHeight = 200;
constexpr double kLabelPixels = 48.0;
constexpr std::uint8_t kLabelColour[3] = {134, 134, 139};
constexpr std::uint8_t kFrameColour[3] = {210, 210, 215};
// 600 MB of canvas at most; the PNG encoder cannot take a side longer than libvips' limit.
constexpr std::uint64_t kMaxCanvasPixels = 200'000'000;
constexpr std::uint64_t kMaxCanvasSide = 10'000'000;

// The label font, parsed once. FreeType faces are not safe to share between threads, so every
// use holds the lock.
class LabelFont {
 public:
  // The language runs this initialisation once even if several threads arrive together; if the
  // constructor throws, the next call tries again.
  static LabelFont& get() {
    static LabelFont font;
    return font;
  }

  // A glyph's own copy of its bitmap, one coverage byte per pixel with no padding between rows.
  // left and top lead from the pen position on the baseline to the bitmap's upper left corner,
  // with top counted upwards.
  struct Glyph {
    int left = 0;
    int top = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> coverage;
    double advance = 0;
  };
  // pen_x runs parallel to glyphs. height is that of the tallest bitmap, not of a whole line of
  // text.
  struct Label {
    std::vector<Glyph> glyphs;
    std::vector<double> pen_x;
    double ascent = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  // Takes each byte as one character, which suits the ASCII labels passed in. The face has a
  // single glyph slot that the next load overwrites, so the bitmaps are copied out and the result
  // can be used without the lock.
  Label layout(std::string_view text) {
    std::lock_guard lock(mutex_);
    Label label;
    // FreeType gives these sizes in 64ths of a pixel: an advance of 1600 is 25 pixels.
    label.ascent = face_->size->metrics.ascender / 64.0;
    double pen = 0;
    FT_UInt previous = 0;
    for (const char c : text) {
      const FT_UInt index = FT_Get_Char_Index(face_, static_cast<unsigned char>(c));
      if (previous) {
        FT_Vector kerning{};
        FT_Get_Kerning(face_, previous, index, FT_KERNING_UNFITTED, &kerning);
        pen += kerning.x / 64.0;
      }
      if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) != 0 ||
          FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0)
        throw std::logic_error("嵌入字体损坏");
      const FT_GlyphSlot slot = face_->glyph;
      Glyph glyph{
          slot->bitmap_left,     slot->bitmap_top, slot->bitmap.width, slot->bitmap.rows, {},
          slot->advance.x / 64.0};
      // Rows in FreeType's buffer lie pitch bytes apart, which may be more than the width, so they
      // are copied one at a time.
      for (std::uint32_t row = 0; row < glyph.rows; ++row) {
        const auto* line =
            slot->bitmap.buffer + static_cast<std::ptrdiff_t>(row) * slot->bitmap.pitch;
        glyph.coverage.insert(glyph.coverage.end(), line, line + glyph.width);
      }
      label.height = std::max(label.height, glyph.rows);
      label.pen_x.push_back(pen);
      pen += glyph.advance;
      label.glyphs.push_back(std::move(glyph));
      previous = index;
    }
    label.width = static_cast<std::uint32_t>(pen);
    return label;
  }

 private:
  LabelFont() {
    const auto files = embedded::fonts();
    if (files.empty() || FT_Init_FreeType(&library_) != 0 ||
        FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(files[0].bytes.data()),
                           static_cast<FT_Long>(files[0].bytes.size()), 0, &face_) != 0)
      throw std::logic_error("嵌入字体损坏");
    // 48 pixels from the highest ascender to the lowest descender, not 48 pixels per em.
    const double em_pixels =
        kLabelPixels * face_->units_per_EM / double(face_->ascender - face_->descender);
    // The size goes in as 64ths of a point, and at 72 dpi a point is a pixel. A face with 1000
    // units per em, ascender 900 and descender -300 gets 48 * 1000 / 1200 = 40 pixels, passed as
    // 2560.
    FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(em_pixels * 64)), 72, 72);
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Content larger than its box starts at 0, as the unsigned difference would wrap. A size of 50 in
// a box of 101 starts at 25.
std::uint32_t centred(std::uint32_t box, std::uint32_t size) {
  return size >= box ? 0 : (box - size) / 2;
}

// Keeps the short side of a very narrow picture from rounding to 0.
std::uint32_t at_least_one(double value) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(value)));
}

void set_pixel(RgbImage& image, std::uint32_t x, std::uint32_t y, const std::uint8_t* colour) {
  std::copy(colour, colour + 3, image.at(x, y));
}

// The rectangle has to lie within the image, since nothing is clipped here. An empty one returns
// early because its last row or column would fall before its first.
void outline(RgbImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
             std::uint32_t height) {
  if (width == 0 || height == 0)
    return;
  for (std::uint32_t x = left; x < left + width; ++x) {
    set_pixel(image, x, top, kFrameColour);
    set_pixel(image, x, top + height - 1, kFrameColour);
  }
  for (std::uint32_t y = top; y < top + height; ++y) {
    set_pixel(image, left, y, kFrameColour);
    set_pixel(image, left + width - 1, y, kFrameColour);
  }
}

void draw_placeholder(RgbImage& box, std::uint32_t index) {
  outline(box, 0, 0, box.width, box.height);
  // A second ring inside the first makes the frame two pixels thick; in a box under 2 pixels the
  // subtraction would wrap.
  if (box.width >= 2 && box.height >= 2)
    outline(box, 1, 1, box.width - 2, box.height - 2);

  // Panel 0 is labelled "#1". The index is widened before the addition so that the largest one
  // does not wrap to 0.
  const auto label = LabelFont::get().layout("#" + std::to_string(std::uint64_t{index} + 1));
  const double left = centred(box.width, label.width);
  const double baseline = centred(box.height, label.height) + label.ascent;
  for (std::size_t g = 0; g < label.glyphs.size(); ++g) {
    const auto& glyph = label.glyphs[g];
    // Signed, because a glyph may begin left of or above the box; such pixels are skipped below.
    const long x0 = std::lround(left + label.pen_x[g]) + glyph.left;
    const long y0 = std::lround(baseline) - glyph.top;
    for (std::uint32_t row = 0; row < glyph.rows; ++row) {
      for (std::uint32_t col = 0; col < glyph.width; ++col) {
        const long x = x0 + col, y = y0 + row;
        const std::uint8_t alpha = glyph.coverage[std::size_t(row) * glyph.width + col];
        if (x < 0 || y < 0 || x >= long(box.width) || y >= long(box.height) || alpha == 0)
          continue;
        std::uint8_t* pixel = box.at(std::uint32_t(x), std::uint32_t(y));
        // Mixes by coverage: a pixel of 255 under colour 134 with alpha 128 becomes (255 * 127 +
        // 134 * 128) / 255, rounded to 194.
        for (int c = 0; c < 3; ++c)
          pixel[c] = static_cast<std::uint8_t>(
              std::lround((pixel[c] * (255 - alpha) + kLabelColour[c] * alpha) / 255.0));
      }
    }
  }
}

// The size of a picture shrunk to fit the box, keeping its proportions.
std::pair<std::uint32_t, std::uint32_t> fitted(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t box_width, std::uint32_t box_height) {
  // Called when at least one side exceeds the box. Width goes first: 1600 × 1000 for a box of 800
  // × 400 becomes 800 × 500, and since 500 is still too high, then 640 × 400. If the width fitted
  // from the start, it was the height that did not.
  std::uint32_t w = width, h = height;
  if (w > box_width) {
    h = at_least_one(double(h) * box_width / w);
    w = box_width;
  }
  if (h > box_height || width <= box_width) {
    w = at_least_one(double(w) * box_height / h);
    h = box_height;
  }
  return {w, h};
}

// Steps over the alpha sample where there is one; the colours are taken as they are, not blended
// with a background.
RgbImage to_rgb(const image_codec::Picture& picture) {
  const auto samples = image_codec::samples(picture);
  const std::size_t channels = picture.has_alpha() ? 4 : 3;
  RgbImage out(picture.width(), picture.height());
  for (std::size_t i = 0, o = 0; i < samples.size(); i += channels, o += 3)
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(i), 3,
                out.pixels.begin() + static_cast<std::ptrdiff_t>(o));
  return out;
}

// Above this one side alone is beyond the budget, so larger values need not be told apart.
std::uint64_t panel_height(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& dims,
                           std::uint32_t width) {
  // A panel without a known size gets a square box, which its placeholder will fill.
  if (!dims || dims->second == 0)
    return width;
  // The height the panel has when scaled to the common width: 1000 × 500 at width 1600 gives 800.
  const double height = width / (double(dims->first) / dims->second);
  return static_cast<std::uint64_t>(std::min(height, double(kMaxCanvasSide) + 1));
}

// Where a panel goes on the page.
struct Placement {
  // An index into the caller's panels. There is no width here because all panels share one.
  std::size_t panel = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t height = 0;
};

// The page, with its panels in the order their first rows come. Sizes are added in 64 bits, so
// that no sum can wrap into a small page; within the budget every position fits in 32 bits.
struct Page {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Placement> placements;

  // The sides are tested before the product, so w * h stays within 64 bits. A page 800 wide can
  // have up to 250,000 rows.
  Page(std::uint64_t w, std::uint64_t h) {
    if (w > kMaxCanvasSide || h > kMaxCanvasSide || w * h > kMaxCanvasPixels)
      throw AppError::error("长图尺寸过大（超过 2 亿像素），请减少分镜或使用尺寸较小的图片");
    width = std::uint32_t(w);
    height = std::uint32_t(h);
  }
  void place(std::size_t panel, std::uint64_t x, std::uint64_t y, std::uint64_t h) {
    placements.push_back({panel, std::uint32_t(x), std::uint32_t(y), std::uint32_t(h)});
  }
};

Page layout(const std::vector<std::uint64_t>& heights, std::uint32_t width, bool staircase) {
  const std::size_t count = heights.size();
  if (!staircase) {
    const std::uint64_t total = std::accumulate(heights.begin(), heights.end(), std::uint64_t{0});
    // Gaps lie only between panels; without the test for 0, count - 1 would wrap.
    const std::uint64_t gaps = count == 0 ? 0 : kGap * std::uint64_t{count - 1};
    Page page(width, count == 0 ? kEmptyHeight : total + gaps);
    std::uint64_t y = 0;
    for (std::size_t i = 0; i < count; ++i) {
      page.place(i, 0, y, heights[i]);
      y += heights[i] + kGap;
    }
    return page;
  }
  // Even panels go left, odd ones right, and the right column starts half the first panel lower.
  // Heights 600, 400 and 500 at width 560 give columns of 1100 and 400 and an offset of 300, so
  // the page is 1156 wide and max(1112, 712) + 12 = 1124 high.
  std::uint64_t left = 0, right = 0;
  for (std::size_t i = 0; i < count; ++i)
    (i % 2 == 0 ? left : right) += heights[i];
  const std::uint64_t offset = count == 0 ? 0 : heights[0] / 2;
  Page page(2 * std::uint64_t{width} + 3 * kGap,
            count == 0 ? kEmptyHeight : std::max(left + kGap, right + offset + kGap) + kGap);
  std::uint64_t left_y = kGap, right_y = offset + kGap;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t& y = i % 2 == 0 ? left_y : right_y;
    page.place(i, i % 2 == 0 ? kGap : width + 2 * kGap, y, heights[i]);
    y += heights[i];
  }
  // write_page takes panels by their first row, which need not follow their numbers: with heights
  // 600, 100, 500 and 500, panel 3 starts at 412 and panel 2 at 612.
  std::ranges::stable_sort(page.placements, {}, &Placement::y);
  return page;
}

// Panels drawn one after the other while the rows above are written: the next panel is drawn on
// another thread meanwhile, so at most three are held at once however many the page has.
class PanelsAhead {
 public:
  using Draw = std::function<RgbImage(const Placement&)>;

  // The placements are kept by reference and must outlive this object. Drawing of the first panel
  // starts at once.
  PanelsAhead(const std::vector<Placement>& placements, Draw draw)
      : placements_(placements), draw_(std::move(draw)) {
    start(0);
  }
  // A panel still being drawn uses what this object refers to.
  ~PanelsAhead() {
    if (ahead_.valid())
      ahead_.wait();
  }
  PanelsAhead(const PanelsAhead&) = delete;
  PanelsAhead& operator=(const PanelsAhead&) = delete;

  // The panel of placement i, which is the one after the previous call's.
  RgbImage take(std::size_t i) {
    // Only one future is held, so calls must go 0, 1, 2 and so on. If the drawing threw, get()
    // rethrows it here and no further panel is started.
    RgbImage image = ahead_.get();
    start(i + 1);
    return image;
  }

 private:
  void start(std::size_t i) {
    if (i < placements_.size())
      ahead_ = runtime::spawn_blocking([this, i] { return draw_(placements_[i]); });
  }

  const std::vector<Placement>& placements_;
  Draw draw_;
  std::future<RgbImage> ahead_;
};

// Writes the page top to bottom: each row is white but where a panel covers it.
void write_page(const Page& page, const PanelsAhead::Draw& draw, const std::filesystem::path& out) {
  struct Shown {
    Placement placement;
    RgbImage image;
  };
  PngRows png(out, page.width, page.height);
  PanelsAhead panels(page.placements, draw);
  std::vector<Shown> shown;
  std::size_t next = 0;
  std::vector<std::uint8_t> row(std::size_t{page.width} * 3);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    // Finished panels are dropped before new ones are taken, which keeps the number held at once
    // low.
    std::erase_if(shown, [&](const Shown& s) { return y >= s.placement.y + s.placement.height; });
    // Several panels may start on the same row, so this goes on until the next one lies further
    // down.
    for (; next < page.placements.size() && page.placements[next].y <= y; ++next)
      shown.push_back({page.placements[next], panels.take(next)});
    std::fill(row.begin(), row.end(), std::uint8_t{255});
    for (const Shown& s : shown) {
      const std::uint32_t x = s.placement.x;
      // Every shown panel starts at or above this row, so the subtraction cannot wrap. A panel of
      // height 0 covers no row.
      if (x >= page.width || y - s.placement.y >= s.image.height)
        continue;
      const std::size_t bytes = std::size_t(std::min(s.image.width, page.width - x)) * 3;
      std::copy_n(s.image.at(0, y - s.placement.y), bytes, row.data() + std::size_t{x} * 3);
    }
    png.write(row);
  }
  png.finish();
}

}  // namespace

// Gives nothing when the file cannot be read or its header is not understood; the panel is then
// laid out as a square.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_dims(
    const Panel& panel, const std::filesystem::path& storage_dir) {
  const auto bytes = read_panel(storage_dir, panel);
  if (!bytes)
    return std::nullopt;
  const auto header = image_codec::probe(*bytes);
  if (!header)
    return std::nullopt;
  // Drawn upright, as the pages show it.
  const image_codec::Size shown = header->upright();
  return std::pair{shown.width, shown.height};
}

// The result has exactly the size of the box, whatever the picture's own, so it matches the place
// the layout reserved.
RgbImage panel_image(const Panel& panel, std::uint32_t box_width, std::uint32_t box_height,
                     const std::filesystem::path& storage_dir) {
  RgbImage box(box_width, box_height);
  const auto bytes = read_panel(storage_dir, panel);
  image_codec::DecodeOptions upright;
  // Must match the upright size that probe_dims reports, or a turned picture would be fitted into
  // a box with its sides swapped.
  upright.apply_orientation = true;
  auto picture = bytes ? image_codec::decode(*bytes, upright)
                       : std::unexpected(image_codec::DecodeError::unrecognised);
  if (!picture) {
    draw_placeholder(box, panel.index);
    return box;
  }
  if (picture->width() > box_width || picture->height() > box_height) {
    const auto [w, h] = fitted(picture->width(), picture->height(), box_width, box_height);
    *picture = image_codec::resize_lanczos3(*picture, w, h);
  }
  // Pictures are shrunk but not enlarged: one of 400 × 300 in a box of 800 × 600 lands at 200,
  // 150.
  const RgbImage image = to_rgb(*picture);
  paste_at(box, image, centred(box_width, image.width), centred(box_height, image.height));
  return box;
}

// Clips at the right and bottom edges. The early return keeps canvas.width - x from wrapping.
void paste_at(RgbImage& canvas, const RgbImage& image, std::uint32_t x, std::uint32_t y) {
  if (x >= canvas.width)
    return;
  const std::size_t row_bytes = std::size_t(std::min(image.width, canvas.width - x)) * 3;
  for (std::uint32_t row = 0; row < image.height && y + row < canvas.height; ++row)
    std::copy_n(image.at(0, row), row_bytes, canvas.at(x, y + row));
}

void write_comic_strip(const std::vector<Panel>& panels, std::string_view mode,
                       const std::filesystem::path& storage_dir, const std::filesystem::path& out) {
  // Any other mode gives the plain strip.
  const bool staircase = mode == "staircase";
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> dims;
  std::uint32_t width = 0;
  for (const Panel& panel : panels) {
    dims.push_back(probe_dims(panel, storage_dir));
    // The 1 keeps the width above 0 once a panel has been measured, so that 0 below can only mean
    // that none was.
    if (dims.back())
      width = std::max({width, dims.back()->first, 1u});
  }
  if (width == 0)
    width = staircase ? kStaircaseWidth : kStripWidth;
  std::vector<std::uint64_t> heights;
  for (const auto& d : dims)
    heights.push_back(panel_height(d, width));

  // Laid out before the output is opened, so a page over the budget throws before a PNG is begun.
  const Page page = layout(heights, width, staircase);
  write_page(
      page,
      [&](const Placement& p) {
        // Runs on another thread. What it captures stays valid because PanelsAhead waits for a
        // running drawing before write_page is left, also when an exception ends it.
        return panel_image(panels[p.panel], width, p.height, storage_dir);
      },
      out);
}

}  // namespace kivo::exports
