#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

namespace kivo::image_codec {

// The raster formats we decode. The loader is chosen from the leading bytes, never from a name
// or a header, so an SVG or any format outside this list is never parsed.
enum class Format { png, jpeg, webp, gif, tiff, bmp, ico };

std::optional<Format> sniff(std::string_view bytes);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Limits {
  std::uint32_t max_width = 65535;
  std::uint32_t max_height = 65535;
  std::uint64_t max_pixels = 100'000'000;
  // Width × height × channels × bytes per channel as the file declares them.
  std::uint64_t max_decoded_bytes = std::uint64_t{1} << 30;
  // Every buffer the decode holds at once, planned from the header before any pixel is read: the
  // loader's whole-picture buffers (a progressive JPEG's coefficients, an interlaced PNG, a GIF
  // canvas, a lossless WebP), the rows in flight and the picture handed back.
  std::uint64_t max_working_bytes = std::uint64_t{1} << 30;
};

struct DecodeOptions {
  Limits limits;
  // Turn the picture upright by its EXIF orientation tag.
  bool apply_orientation = false;
  // The size to hand the picture back at, given its size from the header (upright when the
  // orientation is applied). JPEG and WebP shrink while they load and a box filter takes further
  // whole factors, each leaving at least a factor of two to Lanczos3, so the full raster is never
  // held. Unset: the full size.
  std::function<Size(Size)> resize_to = {};
};

struct Header {
  Format format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int orientation = 1;  // EXIF 1 to 8; 1 when the file has none

  // Width and height swapped for the orientations that turn the picture a quarter.
  Size upright() const;
};

enum class DecodeError {
  unrecognised,  // no supported signature, or a layout of it we do not read
  too_large,     // over a side, pixel or declared-memory limit
  over_budget,   // the decode would hold more than max_working_bytes
  damaged,       // truncated or corrupt data, or the loader refused it
};

// A decoded picture held in memory: 8-bit sRGB, three channels, or four with alpha. Colours are
// converted through the file's ICC profile where it has a usable one; CMYK without one is
// converted the plain way, (255 − C)(255 − K) / 255, as most viewers do.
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

// Reads only the header; the limits are checked against it before any pixel is decoded, and a
// JPEG or PNG too short for the size it declares fails as damaged.
std::expected<Header, DecodeError> probe(std::string_view bytes, const Limits& limits = {});

// Decodes the picture (a GIF or WebP animation gives its first frame) on the calling thread;
// truncated or corrupt data fails, libjpeg's corrupt-data warnings included.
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
