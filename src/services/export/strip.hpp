#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/export/files.hpp"

namespace kivo::exports {

// An 8-bit RGB picture, three bytes per pixel, row by row.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  RgbImage(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), pixels(std::size_t(w) * h * 3, 255) {}
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (std::size_t(y) * width + x) * 3;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t(y) * width + x) * 3;
  }
};

// The panels drawn into one PNG written to `out` as it is composed: "staircase" gives two offset
// columns, anything else one column. A panel that cannot be read becomes a framed placeholder
// with its number. Pictures are drawn upright by their EXIF orientation, as the pages show them.
void write_comic_strip(const std::vector<Panel>& panels, std::string_view mode,
                       const std::filesystem::path& storage_dir, const std::filesystem::path& out);

// Width and height from the image file's header as the picture is shown upright, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_dims(
    const Panel& panel, const std::filesystem::path& storage_dir);

// The panel's image shrunk to fit (never enlarged) and centred on white, exactly box-sized.
RgbImage panel_image(const Panel& panel, std::uint32_t box_width, std::uint32_t box_height,
                     const std::filesystem::path& storage_dir);

// Copies the image onto the canvas with its top-left corner at (x, y); rows below the canvas
// are skipped.
void paste_at(RgbImage& canvas, const RgbImage& image, std::uint32_t x, std::uint32_t y);

}  // namespace kivo::exports
