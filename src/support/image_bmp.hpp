#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kivo::image_bmp {

// Windows bitmaps and icons. libvips reads them only through its general-purpose loader, which is
// blocked for outside bytes, so this small reader does it: uncompressed and bit-field rows of 1,
// 4, 8, 16, 24 or 32 bits and run-length rows of 4 or 8 bits, every offset and length checked
// against the bytes before use. Embedded JPEG/PNG bitmaps are not read.

enum class Failure {
  unsupported,  // a valid layout this reader does not handle
  damaged,      // fields out of range, or fewer bytes than the rows need
};

class Bitmap {
 public:
  // A BMP file: "BM", the file header, a DIB.
  static std::expected<Bitmap, Failure> parse_file(std::string_view bytes);
  // The DIB of an icon entry: its height counts the AND mask below the colour rows.
  static std::expected<Bitmap, Failure> parse_icon_image(std::string_view dib);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // 3 (RGB) or 4 (RGBA: an icon, bit fields with alpha, or 32-bit rows whose fourth byte is used).
  int channels() const { return alpha_ ? 4 : 3; }

  // Writes the picture top row first, width × channels bytes a row, into exactly that many bytes.
  void decode_into(std::span<std::uint8_t> out) const;

 private:
  static std::expected<Bitmap, Failure> parse(std::string_view dib, std::string_view file,
                                              bool icon);
  std::array<std::uint8_t, 4> pixel(const std::uint8_t* row, std::uint32_t x) const;
  bool any_alpha_set() const;
  // Walks run-length rows, handing each pixel set to `put` (x, y from the top, palette index);
  // whether any pixel is left unset, or nullopt when the codes run out before their end code.
  template <typename Put>
  std::optional<bool> walk_runs(Put put) const;

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool top_down_ = false;
  int bits_ = 0;
  bool run_length_ = false;
  std::array<std::uint32_t, 4> masks_{};  // red, green, blue, alpha
  bool alpha_ = false;                    // four channels out
  bool alpha_from_rows_ = false;          // else an icon's AND mask gives it
  std::vector<std::array<std::uint8_t, 3>> palette_;
  std::string_view rows_;
  std::size_t stride_ = 0;
  std::string_view and_mask_;  // icons only
};

// The image of an icon with the most pixels (then the most bits), as its own bytes: a PNG file or
// a DIB. Nullopt for a directory that names no image inside the bytes.
std::optional<std::string_view> largest_icon_image(std::string_view ico);

}  // namespace kivo::image_bmp
