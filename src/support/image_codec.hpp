#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

namespace kivo::image_codec {

// The raster formats we decode. The loader is chosen from the leading bytes, never from a name
// or a header, so an SVG or any format outside this list is never parsed.
enum class Format { png, jpeg, webp, gif, tiff };

std::optional<Format> sniff(std::string_view bytes);

struct Limits {
  std::uint32_t max_width = 65535;
  std::uint32_t max_height = 65535;
  std::uint64_t max_pixels = 100'000'000;
  // Width × height × channels × bytes per channel as the file declares them.
  std::uint64_t max_decoded_bytes = std::uint64_t{1} << 30;
};

struct DecodeOptions {
  Limits limits;
  // Turn the picture upright by its EXIF orientation tag.
  bool apply_orientation = false;
};

struct Header {
  Format format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int orientation = 1;  // EXIF 1 to 8; 1 when the file has none
};

enum class DecodeError {
  unrecognised,  // no supported signature
  too_large,     // over a side, pixel or memory limit
  damaged,       // truncated or corrupt data, or the loader refused it
};

// A decoded picture held in memory: 8-bit sRGB, three channels, or four with alpha.
struct Picture {
  vips::VImage pixels;

  std::uint32_t width() const { return static_cast<std::uint32_t>(pixels.width()); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(pixels.height()); }
  bool has_alpha() const { return pixels.bands() == 4; }
};

struct EncodeError {
  std::string detail;
};

// Starts libvips once per process, silent and with untrusted loaders blocked. Every function
// here calls it; code that makes vips images itself (tests, the stand-in) calls it first.
void ensure_initialised();

// Reads only the header; the limits are checked against it before any pixel is decoded.
std::expected<Header, DecodeError> probe(std::string_view bytes, const Limits& limits = {});

// Decodes the whole picture (a GIF or WebP animation gives its first frame); truncated data fails.
std::expected<Picture, DecodeError> decode(std::string_view bytes,
                                           const DecodeOptions& options = {});

// Any vips image as 8-bit sRGB with at most one alpha channel: grey is spread to RGB, 16-bit and
// floating-point channels are reduced to 8 bits.
Picture to_srgb8(const vips::VImage& image);

// Packed 8-bit samples row by row, and back: a copy of exactly width × height × channels bytes.
std::vector<std::uint8_t> samples(const Picture& picture);
Picture from_samples(std::span<const std::uint8_t> samples, std::uint32_t width,
                     std::uint32_t height, int channels);

// Resamples to exactly width × height with the Lanczos filter of radius 3.
Picture resize_lanczos3(const Picture& picture, std::uint32_t width, std::uint32_t height);

// Baseline JPEG of an RGB or grey picture, without any metadata of the source.
std::expected<std::string, EncodeError> encode_jpeg(const Picture& picture, int quality);

}  // namespace kivo::image_codec
