#include "support/image_codec.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kivo::image_codec {
namespace {

using vips::VError;
using vips::VImage;

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Wraps the caller's bytes without copying; they stay alive for the whole decode because the
// result is copied into its own memory before decode returns.
class BorrowedBlob {
 public:
  explicit BorrowedBlob(std::string_view bytes)
      : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~BorrowedBlob() { vips_area_unref(VIPS_AREA(blob_)); }
  BorrowedBlob(const BorrowedBlob&) = delete;
  BorrowedBlob& operator=(const BorrowedBlob&) = delete;
  VipsBlob* get() const { return blob_; }

 private:
  VipsBlob* blob_;
};

// Opens the loader of the sniffed format; pixels are read later, on first use.
VImage open_lazily(const BorrowedBlob& blob, Format format) {
  auto options = [] {
    return VImage::option()
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
        ->set("access", VIPS_ACCESS_SEQUENTIAL);
  };
  switch (format) {
    case Format::png:
      return VImage::pngload_buffer(blob.get(), options());
    case Format::jpeg:
      return VImage::jpegload_buffer(blob.get(), options());
    case Format::webp:
      return VImage::webpload_buffer(blob.get(), options());
    case Format::gif:
      return VImage::gifload_buffer(blob.get(), options());
    case Format::tiff:
      return VImage::tiffload_buffer(blob.get(), options());
  }
  throw std::logic_error("unknown image format");
}

int orientation_of(const VImage& image) {
  if (!image.get_typeof(VIPS_META_ORIENTATION))
    return 1;
  const int value = image.get_int(VIPS_META_ORIENTATION);
  return value >= 1 && value <= 8 ? value : 1;
}

// Runs the loader on the calling thread, strip by strip from the top. The loader never runs in
// the libvips thread pool, which can lose its truncation error or abort on it.
VImage read_all_pixels(const VImage& lazy) {
  constexpr int kStripRows = 256;
  const int width = lazy.width();
  const int height = lazy.height();
  VipsImage* memory = vips_image_new_memory();
  vips_image_init_fields(memory, width, height, lazy.bands(), lazy.format(), lazy.coding(),
                         lazy.interpretation(), lazy.xres(), lazy.yres());
  VImage out(memory);
  if (vips_image_write_prepare(memory) != 0)
    throw VError();
  const auto line_bytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(memory));
  const vips::VRegion region = lazy.region();
  for (int top = 0; top < height; top += kStripRows) {
    const int rows = std::min(kStripRows, height - top);
    region.prepare(0, top, width, rows);
    for (int y = top; y < top + rows; ++y)
      std::memcpy(VIPS_IMAGE_ADDR(memory, 0, y), region.addr(0, y), line_bytes);
  }
  out.set(VIPS_META_ORIENTATION, orientation_of(lazy));
  return out;
}

bool within(const VImage& image, const Limits& limits) {
  const auto width = static_cast<std::uint64_t>(image.width());
  const auto height = static_cast<std::uint64_t>(image.height());
  const auto sample_bytes = static_cast<std::uint64_t>(vips_format_sizeof(image.format()));
  const auto decoded_bytes =
      width * height * static_cast<std::uint64_t>(image.bands()) * sample_bytes;
  return width > 0 && height > 0 && width <= limits.max_width && height <= limits.max_height &&
         width * height <= limits.max_pixels && decoded_bytes <= limits.max_decoded_bytes;
}

}  // namespace

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kivoland") != 0)
      throw std::runtime_error("libvips could not start");
    // Loaders marked untrusted (ImageMagick, SVG, and the like) must never see outside bytes.
    vips_block_untrusted_set(TRUE);
    // The operation cache would key buffer loads on a borrowed pointer that is reused later.
    vips_cache_set_max(0);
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
  return std::nullopt;
}

namespace {

// Sniffs the bytes, opens them lazily within the limits and hands the image to `use`; any libvips
// failure on the way, in `use` too, counts as damage. The image borrows the bytes, so `use` must
// not let it escape.
template <typename Result, typename Use>
std::expected<Result, DecodeError> with_opened(std::string_view bytes, const Limits& limits,
                                               Use use) {
  const auto format = sniff(bytes);
  if (!format)
    return std::unexpected(DecodeError::unrecognised);
  ensure_initialised();
  try {
    const BorrowedBlob blob(bytes);
    const VImage lazy = open_lazily(blob, *format);
    if (!within(lazy, limits))
      return std::unexpected(DecodeError::too_large);
    return use(*format, lazy);
  } catch (const VError&) {
    return std::unexpected(DecodeError::damaged);
  }
}

}  // namespace

std::expected<Header, DecodeError> probe(std::string_view bytes, const Limits& limits) {
  return with_opened<Header>(bytes, limits, [](Format format, const VImage& image) {
    return Header{format, static_cast<std::uint32_t>(image.width()),
                  static_cast<std::uint32_t>(image.height()), orientation_of(image)};
  });
}

std::expected<Picture, DecodeError> decode(std::string_view bytes, const DecodeOptions& options) {
  return with_opened<Picture>(bytes, options.limits, [&](Format, const VImage& lazy) {
    VImage image = read_all_pixels(lazy);
    if (options.apply_orientation && orientation_of(image) != 1)
      image = image.autorot();
    return Picture{to_srgb8(image).pixels.copy_memory()};
  });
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
  const double hscale = static_cast<double>(width) / picture.width();
  const double vscale = static_cast<double>(height) / picture.height();
  // gap 0: the whole reduction through the Lanczos kernel, no box pre-shrink.
  VImage out = picture.pixels.resize(hscale, VImage::option()
                                                 ->set("vscale", vscale)
                                                 ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                                 ->set("gap", 0.0));
  // libvips rounds the output size itself; pin it to the size asked for.
  if (out.width() != static_cast<int>(width) || out.height() != static_cast<int>(height))
    out = out.embed(0, 0, static_cast<int>(width), static_cast<int>(height),
                    VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return Picture{out};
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
