#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kivo::image_headers {

// What a loader will allocate is decided by a few header fields libvips does not report; they are
// read here, from the bytes, before any loader runs.

struct JpegComponent {
  int horizontal = 1;  // sampling factors, 1 to 4
  int vertical = 1;
};

struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<JpegComponent> components;
  bool arithmetic = false;
  // Progressive, or sequential with a first scan that leaves out a component: libjpeg then keeps
  // every coefficient of the picture until the last scan has been read.
  bool multi_scan = false;
  // Bytes from the first scan to the end of the file: an upper bound on the coded data.
  std::uint64_t scan_bytes = 0;

  // libjpeg's whole-picture coefficient buffer: 64 coefficients of 2 bytes per block, each
  // component rounded up to whole MCUs.
  std::uint64_t coefficient_bytes() const;
  // A Huffman-coded scan spends at least one bit on every block of a component it carries, so a
  // file shorter than that for its smallest component cannot hold the picture it declares.
  bool can_hold_its_blocks() const;
};

// The frame header and the first scan header; nullopt when either is missing or malformed.
std::optional<JpegFrame> read_jpeg_frame(std::string_view bytes);

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 8;
  int channels = 3;  // as stored: 1 grey or palette index, 2 grey and alpha, 3 RGB, 4 RGBA
  bool interlaced = false;

  // Deflate packs at most 1032 bytes into one, so the file must be at least the raw scanlines'
  // size over 1032.
  bool can_hold_its_rows(std::uint64_t file_bytes) const;
};

std::optional<PngHeader> read_png_header(std::string_view bytes);

struct WebpLayout {
  bool lossless = false;  // VP8L decodes the whole canvas before handing out a row
  bool alpha = false;     // the alpha plane is decoded at full size
  bool animated = false;  // frames are composed on a full canvas
};

WebpLayout read_webp_layout(std::string_view bytes);

}  // namespace kivo::image_headers
