#include "support/image_codec.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "support/byte_order.hpp"
#include "support/image_source.hpp"

namespace kivo::image_codec {
namespace {

using vips::VError;
using vips::VImage;

constexpr int kPulledRows = 16;
// Whole factors up to this share of the reduction go to a box filter first; Lanczos3 does the
// rest, at least this factor.
constexpr double kLanczosShare = 2.0;

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool looks_like_bmp(std::string_view bytes) {
  if (bytes.size() < 18 || !starts_with(bytes, "BM"))
    return false;
  const std::uint32_t info_bytes = byte_order::little_endian_32(bytes, 14);
  return info_bytes == 12 || info_bytes == 40 || info_bytes == 52 || info_bytes == 56 ||
         info_bytes == 108 || info_bytes == 124;
}

// Reserved 0, type 1 (icon), at least one directory entry present.
bool looks_like_ico(std::string_view bytes) {
  return bytes.size() >= 22 && starts_with(bytes, std::string_view("\0\0\1\0", 4)) &&
         (bytes[4] != 0 || bytes[5] != 0);
}

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool turns_a_quarter(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// Runs the whole pipeline on the calling thread, strip by strip from the top, into memory of its
// own. Neither the loader nor anything after it runs in the libvips thread pool, which can lose a
// loader's truncation error or abort on it.
VImage pulled_into_memory(const VImage& image) {
  const int width = image.width();
  const int height = image.height();
  VipsImage* memory = vips_image_new_memory();
  VImage out(memory);
  vips_image_init_fields(memory, width, height, image.bands(), image.format(), image.coding(),
                         image.interpretation(), image.xres(), image.yres());
  if (vips_image_write_prepare(memory) != 0)
    throw VError();
  const auto line_bytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(memory));
  const vips::VRegion region = image.region();
  for (int top = 0; top < height; top += kPulledRows) {
    const int rows = std::min(kPulledRows, height - top);
    region.prepare(0, top, width, rows);
    for (int y = top; y < top + rows; ++y)
      std::memcpy(VIPS_IMAGE_ADDR(memory, 0, y), region.addr(0, y), line_bytes);
  }
  return out;
}

VImage scaled_lanczos3(const VImage& image, std::uint32_t width, std::uint32_t height, double gap) {
  const double hscale = static_cast<double>(width) / image.width();
  const double vscale = static_cast<double>(height) / image.height();
  VImage out = image.resize(hscale, VImage::option()
                                        ->set("vscale", vscale)
                                        ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                        ->set("gap", gap));
  // libvips rounds the output size itself; pin it to the size asked for.
  if (out.width() != static_cast<int>(width) || out.height() != static_cast<int>(height))
    out = out.embed(0, 0, static_cast<int>(width), static_cast<int>(height),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return out;
}

// The common reading of CMYK without a profile, as browsers and most image tools do it.
VImage plain_cmyk_to_srgb(const VImage& cmyk) {
  const double max = cmyk.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
  const VImage cmy = max - cmyk.extract_band(0, VImage::option()->set("n", 3));
  const VImage key = max - cmyk[3];
  VImage rgb = (cmy * key * (255.0 / (max * max)) + 0.5).cast(VIPS_FORMAT_UCHAR);
  if (cmyk.bands() > 4)
    rgb = rgb.bandjoin((cmyk[4] * (255.0 / max) + 0.5).cast(VIPS_FORMAT_UCHAR));
  return rgb.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// sRGB through the file's own profile where it has a usable one.
VImage colour_managed(const VImage& image) {
  const bool cmyk = image.interpretation() == VIPS_INTERPRETATION_CMYK;
  if (image.get_typeof(VIPS_META_ICC_NAME)) {
    try {
      vips::VOption* options = VImage::option()->set("embedded", true)->set("depth", 8);
      // A broken RGB or grey profile reads as sRGB; CMYK falls back below.
      if (!cmyk)
        options->set("input_profile", "srgb");
      return to_srgb8(image.icc_transform("srgb", options)).pixels;
    } catch (const VError&) {
      vips_error_clear();
    }
  }
  return cmyk ? plain_cmyk_to_srgb(image) : to_srgb8(image).pixels;
}

}  // namespace

Size Header::upright() const {
  return turns_a_quarter(orientation) ? Size{height, width} : Size{width, height};
}

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kivoland") != 0)
      throw std::runtime_error("libvips could not start");
    // Loaders marked untrusted (ImageMagick, SVG, and the like) must never see outside bytes.
    vips_block_untrusted_set(TRUE);
    // The operation cache would key buffer loads on a borrowed pointer that is reused later.
    vips_cache_set_max(0);
    // Decoding runs on the caller's thread and callers run side by side; libvips sizes the
    // read-ahead of every sequential loader by its worker count, so more workers only cost memory.
    vips_concurrency_set(1);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      drop_log_message, nullptr);
  });
}

std::optional<Format> sniff(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
    return Format::png;
  if (starts_with(bytes, "\xff\xd8\xff"))
    return Format::jpeg;
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
    return Format::webp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
    return Format::gif;
  if (starts_with(bytes, std::string_view("II*\0", 4)) ||
      starts_with(bytes, std::string_view("MM\0*", 4)))
    return Format::tiff;
  if (looks_like_bmp(bytes))
    return Format::bmp;
  if (looks_like_ico(bytes))
    return Format::ico;
  return std::nullopt;
}

std::expected<Header, DecodeError> probe(std::string_view bytes, const Limits& limits) {
  const auto source = Source::open(bytes);
  if (!source)
    return std::unexpected(source.error());
  if (!source->within(limits))
    return std::unexpected(DecodeError::too_large);
  return source->header();
}

std::expected<Picture, DecodeError> decode(std::string_view bytes, const DecodeOptions& options) {
  const auto source = Source::open(bytes);
  if (!source)
    return std::unexpected(source.error());
  if (!source->within(options.limits))
    return std::unexpected(DecodeError::too_large);
  const Header header = source->header();
  const bool rotate = options.apply_orientation && header.orientation != 1;
  const Size shown =
      options.apply_orientation ? header.upright() : Size{header.width, header.height};
  Size target = options.resize_to ? options.resize_to(shown) : shown;
  target = {std::max<std::uint32_t>(target.width, 1), std::max<std::uint32_t>(target.height, 1)};
  // Resampling happens before the turn, on the picture as stored.
  const Size stored_target = options.apply_orientation && turns_a_quarter(header.orientation)
                                 ? Size{target.height, target.width}
                                 : target;
  if (source->working_bytes(stored_target, rotate) > options.limits.max_working_bytes)
    return std::unexpected(DecodeError::over_budget);
  try {
    VImage image = colour_managed(source->pixels(stored_target));
    if (image.width() != static_cast<int>(stored_target.width) ||
        image.height() != static_cast<int>(stored_target.height))
      image = scaled_lanczos3(image, stored_target.width, stored_target.height, kLanczosShare);
    VImage out = pulled_into_memory(image);
    out.set(VIPS_META_ORIENTATION, header.orientation);
    if (rotate)
      out = out.autorot().copy_memory();
    return Picture{out};
  } catch (const VError&) {
    vips_error_clear();
    return std::unexpected(DecodeError::damaged);
  }
}

Picture to_srgb8(const VImage& image) {
  ensure_initialised();
  if (image.format() == VIPS_FORMAT_UCHAR && image.interpretation() == VIPS_INTERPRETATION_sRGB &&
      (image.bands() == 3 || image.bands() == 4))
    return Picture{image};
  VImage out = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (out.format() != VIPS_FORMAT_UCHAR)
    out = out.cast(VIPS_FORMAT_UCHAR);
  if (out.bands() > 4)
    out = out.extract_band(0, VImage::option()->set("n", 4));
  return Picture{out};
}

std::vector<std::uint8_t> samples(const Picture& picture) {
  const Picture packed = to_srgb8(picture.pixels);
  std::size_t size = 0;
  void* data = packed.pixels.write_to_memory(&size);
  const auto* begin = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> out(begin, begin + size);
  g_free(data);
  return out;
}

Picture from_samples(std::span<const std::uint8_t> samples, std::uint32_t width,
                     std::uint32_t height, int channels) {
  ensure_initialised();
  if (samples.size() != std::size_t{width} * height * static_cast<std::size_t>(channels))
    throw std::invalid_argument("sample count does not match the picture size");
  VipsImage* image =
      vips_image_new_from_memory_copy(samples.data(), samples.size(), static_cast<int>(width),
                                      static_cast<int>(height), channels, VIPS_FORMAT_UCHAR);
  if (!image)
    throw VError();
  return Picture{VImage(image)};
}

Picture resize_lanczos3(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  ensure_initialised();
  // gap 0: the whole reduction through the Lanczos kernel, no box pre-shrink.
  return Picture{scaled_lanczos3(picture.pixels, width, height, 0.0)};
}

std::expected<std::string, EncodeError> encode_jpeg(const Picture& picture, int quality) {
  ensure_initialised();
  try {
    VipsBlob* blob = picture.pixels.jpegsave_buffer(
        VImage::option()->set("Q", quality)->set("strip", true)->set("interlace", false));
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
  } catch (const VError& e) {
    return std::unexpected(EncodeError{e.what()});
  }
}

}  // namespace kivo::image_codec
