/*
 * Walks a PNG, JPEG or WebP by its length fields to tell whether the file reaches its proper end.
 * is_whole picks the walker by format, and each walker steps from one chunk or segment to the
 * next, refusing a length that runs past the bytes left. Each also wants picture data to have been
 * seen, so a file with a proper ending but no image fails.
 */
#include "support/image_structure.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "support/byte_order.hpp"

namespace kivo::image_structure {
namespace {

using byte_order::big_endian_16;
using byte_order::big_endian_32;
using byte_order::byte_at;
using byte_order::little_endian_32;

bool png_is_whole(std::string_view bytes) {
  constexpr std::size_t kSignature = 8;
  bool header = false, data = false;
  // A chunk costs 12 bytes beside its data: length, type and checksum of 4 each. IEND ends the
  // walk, so running out of bytes first means the file was cut.
  for (std::size_t at = kSignature; bytes.size() - at >= 12;) {
    const std::uint64_t length = big_endian_32(bytes, at);
    if (length > bytes.size() - at - 12)
      return false;
    const std::string_view type = bytes.substr(at + 4, 4);
    // The checksum covers the type and the data.
    const auto* checked = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
    if (crc32(0, checked, static_cast<uInt>(length + 4)) != big_endian_32(bytes, at + 8 + length))
      return false;
    if (!header && type != "IHDR")
      return false;
    header = true;
    if (type == "IDAT")
      data = true;
    if (type == "IEND")
      return data;
    at += 12 + length;
  }
  return false;
}

bool is_standalone_marker(std::uint32_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The position of the marker that ends the entropy-coded data starting at `at`: an FF byte not
// followed by a stuffed 00 or a restart marker. None when the data runs to the end.
std::size_t scan_end(std::string_view bytes, std::size_t at) {
  while (at < bytes.size()) {
    const void* ff = std::memchr(bytes.data() + at, 0xFF, bytes.size() - at);
    if (!ff)
      return std::string_view::npos;
    at = static_cast<std::size_t>(static_cast<const char*>(ff) - bytes.data());
    if (at + 1 >= bytes.size())
      return std::string_view::npos;
    const std::uint32_t next = byte_at(bytes, at + 1);
    if (next != 0x00 && next != 0xFF && !is_standalone_marker(next))
      return at;
    // A fill byte is stepped over by one, since the second FF may itself begin a marker: in FF FF
    // D9 the result is the position of the second FF. A stuffed 00 or a restart marker is skipped
    // whole.
    at += next == 0xFF ? 1 : 2;
  }
  return std::string_view::npos;
}

bool jpeg_is_whole(std::string_view bytes) {
  bool frame = false, scan = false;
  for (std::size_t at = 2; at + 1 < bytes.size();) {
    if (byte_at(bytes, at) != 0xFF)
      return false;
    const std::uint32_t marker = byte_at(bytes, at + 1);
    if (marker == 0xFF || is_standalone_marker(marker)) {
      at += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (marker == 0xD9)
      return frame && scan;
    if (at + 4 > bytes.size())
      return false;
    const std::size_t length = big_endian_16(bytes, at + 2);
    // The length counts its own two bytes but not the marker, hence the minimum of 2 here and the
    // step of 2 + length below.
    if (length < 2 || length > bytes.size() - at - 2)
      return false;
    // Baseline, extended, progressive and lossless frames, Huffman or arithmetic coded.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      frame = true;
    at += 2 + length;
    if (marker == 0xDA) {
      if (!frame)
        return false;
      scan = true;
      at = scan_end(bytes, at);
      if (at == std::string_view::npos)
        return false;
    }
  }
  return false;
}

bool webp_is_whole(std::string_view bytes) {
  if (bytes.size() < 20)
    return false;
  // The RIFF size leaves out the first 8 bytes, so a field of 100 puts the end at 108. The minimum
  // of 20 is the 12-byte file header plus one chunk header.
  const std::uint64_t end = std::uint64_t{little_endian_32(bytes, 4)} + 8;
  if (end < 20 || end > bytes.size())
    return false;
  bool image = false;
  std::uint64_t at = 12;
  while (end - at >= 8) {
    const std::string_view type = bytes.substr(at, 4);
    const std::uint64_t length = little_endian_32(bytes, at + 4);
    // Chunks are padded to an even length: 5 data bytes take up 6.
    const std::uint64_t padded = length + (length & 1);
    if (padded > end - at - 8)
      return false;
    if (type == "VP8 " || type == "VP8L" || type == "ANMF")
      image = true;
    at += 8 + padded;
  }
  return image && at == end;
}

}  // namespace

bool is_whole(image_codec::Format format, std::string_view bytes) {
  switch (format) {
    case image_codec::Format::png:
      return png_is_whole(bytes);
    case image_codec::Format::jpeg:
      return jpeg_is_whole(bytes);
    case image_codec::Format::webp:
      return webp_is_whole(bytes);
    default:
      return false;
  }
}

}  // namespace kivo::image_structure
