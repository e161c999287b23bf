/*
 * Reads the structure of JPEG, PNG and WebP data from header fields alone, decoding no pixels, and
 * works out what a decode would hold or whether the data is long enough for the size declared. The
 * readers do not compare the leading signature, so the caller must already know the format. The
 * JPEG walk hands back a frame only once it reaches the first scan header, because the length
 * check on a frame depends on the bytes counted there. JPEG and PNG report a bad layout as
 * nullopt, while WebP falls back to a default layout.
 */
#include "support/image_headers.hpp"

#include <algorithm>

#include "support/byte_order.hpp"

namespace kivo::image_headers {
namespace {

using byte_order::big_endian_16;
using byte_order::big_endian_32;
using byte_order::byte_at;
using byte_order::little_endian_32;

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t by) {
  return (value + by - 1) / by;
}

// C4, C8 and CC lie inside the frame marker range but do not start a frame: they are Huffman
// tables, a reserved code and arithmetic conditioning.
bool is_frame_marker(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive(std::uint32_t marker) {
  return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Expects the segment without its two length bytes: precision at 0, height at 1, width at 3,
// component count at 5, then three bytes per component.
std::optional<JpegFrame> frame_of(std::string_view segment, std::uint32_t marker) {
  if (segment.size() < 6)
    return std::nullopt;
  JpegFrame frame;
  frame.height = big_endian_16(segment, 1);
  frame.width = big_endian_16(segment, 3);
  const std::size_t count = byte_at(segment, 5);
  if (count == 0 || segment.size() < 6 + 3 * count)
    return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    // The high nibble is the horizontal factor and the low one the vertical: 0x21 gives 2 and 1.
    const std::uint32_t sampling = byte_at(segment, 6 + 3 * i + 1);
    const JpegComponent component{static_cast<int>(sampling >> 4),
                                  static_cast<int>(sampling & 0x0F)};
    if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 ||
        component.vertical > 4)
      return std::nullopt;
    frame.components.push_back(component);
  }
  // Holds only because the caller passes frame markers alone; from C9 up, those all use arithmetic
  // coding.
  frame.arithmetic = marker >= 0xC9;
  frame.multi_scan = is_progressive(marker);
  return frame;
}

}  // namespace

// Rounds up to whole MCUs, then counts 64 two-byte coefficients a block. At 100 × 50 with factors
// 2×2, 1×1, 1×1 there are 7 × 4 MCUs of 6 blocks: 168 blocks, 21504 bytes.
std::uint64_t JpegFrame::coefficient_bytes() const {
  int max_h = 1;
  int max_v = 1;
  for (const auto& c : components) {
    max_h = std::max(max_h, c.horizontal);
    max_v = std::max(max_v, c.vertical);
  }
  const std::uint64_t mcu_columns = ceil_div(width, 8 * static_cast<std::uint64_t>(max_h));
  const std::uint64_t mcu_rows = ceil_div(height, 8 * static_cast<std::uint64_t>(max_v));
  std::uint64_t blocks = 0;
  for (const auto& c : components)
    blocks += mcu_columns * static_cast<std::uint64_t>(c.horizontal) * mcu_rows *
              static_cast<std::uint64_t>(c.vertical);
  return blocks * 64 * 2;
}

// A Huffman-coded block costs at least one bit, so fewer bits than the smallest component has
// blocks proves the data too short. The smallest is used because a file may hold a scan of just
// one component.
bool JpegFrame::can_hold_its_blocks() const {
  if (arithmetic)
    return true;  // an arithmetic coder can spend less than a bit on a block
  int max_h = 1;
  int max_v = 1;
  for (const auto& c : components) {
    max_h = std::max(max_h, c.horizontal);
    max_v = std::max(max_v, c.vertical);
  }
  std::uint64_t fewest_blocks = UINT64_MAX;
  for (const auto& c : components) {
    const std::uint64_t columns = ceil_div(ceil_div(std::uint64_t{width} * c.horizontal, max_h), 8);
    const std::uint64_t rows = ceil_div(ceil_div(std::uint64_t{height} * c.vertical, max_v), 8);
    fewest_blocks = std::min(fewest_blocks, columns * rows);
  }
  return scan_bytes * 8 >= fewest_blocks;
}

std::optional<JpegFrame> read_jpeg_frame(std::string_view bytes) {
  std::optional<JpegFrame> frame;
  std::size_t at = 2;  // after the start-of-image marker
  while (at + 2 <= bytes.size()) {
    if (byte_at(bytes, at) != 0xFF)
      return std::nullopt;
    // Stops with the marker byte still inside the data, so the read after the loop stays in range.
    while (at + 2 < bytes.size() && byte_at(bytes, at + 1) == 0xFF)
      ++at;  // fill bytes
    const std::uint32_t marker = byte_at(bytes, at + 1);
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      continue;  // no length follows
    if (marker == 0xD8 || marker == 0xD9 || at + 2 > bytes.size())
      return std::nullopt;
    const std::size_t length = big_endian_16(bytes, at);
    if (length < 2 || at + length > bytes.size())
      return std::nullopt;
    const std::string_view segment = bytes.substr(at + 2, length - 2);
    if (is_frame_marker(marker)) {
      if (frame)
        return std::nullopt;
      frame = frame_of(segment, marker);
      if (!frame)
        return std::nullopt;
    } else if (marker == 0xDA) {
      if (!frame || segment.empty())
        return std::nullopt;
      // A first scan naming fewer components than the frame, say 1 of 3, means more scans must
      // follow, even in a sequential file.
      frame->multi_scan = frame->multi_scan || byte_at(segment, 0) < frame->components.size();
      // Counts everything to the end of the data, later scans and markers included, so it can
      // overstate the coded bytes but not understate them.
      frame->scan_bytes = bytes.size() - (at + length);
      return frame;
    }
    at += length;
  }
  return std::nullopt;
}

bool PngHeader::can_hold_its_rows(std::uint64_t file_bytes) const {
  constexpr std::uint64_t kDeflateMaxRatio = 1032;
  // The extra byte is the filter type before each row; 10 pixels of 1 bit take 1 + 2 bytes.
  const std::uint64_t row_bytes =
      1 + ceil_div(std::uint64_t{width} * static_cast<std::uint64_t>(channels * bit_depth), 8);
  return file_bytes * kDeflateMaxRatio >= row_bytes * height;
}

std::optional<PngHeader> read_png_header(std::string_view bytes) {
  // Signature, then the IHDR chunk: length, type, width, height, depth, colour type, compression,
  // filter, interlace.
  if (bytes.size() < 29 || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  PngHeader header;
  header.width = big_endian_32(bytes, 16);
  header.height = big_endian_32(bytes, 20);
  header.bit_depth = static_cast<int>(byte_at(bytes, 24));
  switch (byte_at(bytes, 25)) {
    case 0:
    case 3:  // palette indices
      header.channels = 1;
      break;
    case 2:
      header.channels = 3;
      break;
    case 4:
      header.channels = 2;
      break;
    case 6:
      header.channels = 4;
      break;
    default:
      return std::nullopt;
  }
  header.interlaced = byte_at(bytes, 28) != 0;
  return header;
}

WebpLayout read_webp_layout(std::string_view bytes) {
  WebpLayout layout;
  if (bytes.size() < 16)
    return layout;
  const std::string_view first = bytes.substr(12, 4);
  if (first == "VP8L")
    layout.lossless = true;
  if (first != "VP8X" || bytes.size() < 30)
    return layout;
  const std::uint32_t flags = byte_at(bytes, 20);
  layout.alpha = (flags & 0x10) != 0;
  layout.animated = (flags & 0x02) != 0;
  // Chunks follow the 18-byte extended header, each padded to an even size.
  for (std::size_t at = 30; at + 8 <= bytes.size();) {
    const std::string_view type = bytes.substr(at, 4);
    if (type == "VP8L")
      layout.lossless = true;
    const std::uint64_t size = little_endian_32(bytes, at + 4);
    // The sum is 64-bit so that padding the largest odd size cannot wrap to zero, and the clamp
    // carries an oversized chunk past the end, which ends the loop. A size of 5 advances 8 + 6
    // bytes.
    at += 8 + static_cast<std::size_t>(std::min<std::uint64_t>(size + (size & 1), bytes.size()));
  }
  return layout;
}

}  // namespace kivo::image_headers
