/*
 * Opens an encoded picture far enough to know its size and what decoding it will cost, then hands
 * out its pixels as a libvips image. open runs first: it picks the loader, checks the declared
 * size of a JPEG or PNG against the bytes and fills the fields the other methods read. A caller
 * can then test the limits and the memory estimate before pixels starts any decoding. The estimate
 * and the loader options share the same shrink and scale functions, so a change to one of these
 * moves both. Bitmaps bypass libvips' loaders and are decoded by image_bmp.
 */
#include "support/image_source.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kivo::image_codec {
namespace {

using vips::VError;
using vips::VImage;

// libvips keeps three read-ahead buffers of 256 rows in front of a sequential reader when it runs
// with one worker (see ensure_initialised).
constexpr std::uint64_t kReadAheadRows = 3 * 256;
// Rows of the result pulled at a time, and the rows the resampling kernels read around them.
constexpr std::uint64_t kPulledRows = 16;
constexpr std::uint64_t kKernelRows = 16;
// Per pixel of a strip beside the samples and their copy: the 8-bit sRGB steps after them.
constexpr std::uint64_t kConversionBytesPerPixel = 8;
constexpr double kLanczosShare = 2.0;

// libjpeg reports scan data cut off by a marker, and other corruption, only as warnings; the
// other libraries raise errors, and their warnings (unknown TIFF tags, say) are harmless.
VipsFailOn fail_level(Format loader) {
  return loader == Format::jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
}

VImage open_loader(const BorrowedBlob& blob, Format loader, vips::VOption* options) {
  // Sequential access lets rows be decoded as they are asked for instead of the whole picture
  // being unpacked first, which the estimate in working_bytes counts on.
  options->set("fail_on", fail_level(loader))->set("access", VIPS_ACCESS_SEQUENTIAL);
  switch (loader) {
    case Format::png:
      return VImage::pngload_buffer(blob.get(), options);
    case Format::jpeg:
      return VImage::jpegload_buffer(blob.get(), options);
    case Format::webp:
      return VImage::webpload_buffer(blob.get(), options);
    case Format::gif:
      return VImage::gifload_buffer(blob.get(), options);
    case Format::tiff:
      return VImage::tiffload_buffer(blob.get(), options);
    case Format::bmp:
    case Format::ico:
      break;
  }
  throw std::logic_error("no libvips loader for this format");
}

// A missing tag and a value outside 1 to 8, such as 0 or 9, both count as 1, upright. The type is
// looked up first because get_int throws when the field is absent.
int orientation_of(const VImage& image) {
  if (!image.get_typeof(VIPS_META_ORIENTATION))
    return 1;
  const int value = image.get_int(VIPS_META_ORIENTATION);
  return value >= 1 && value <= 8 ? value : 1;
}

DecodeError error_of(image_bmp::Failure failure) {
  return failure == image_bmp::Failure::unsupported ? DecodeError::unrecognised
                                                    : DecodeError::damaged;
}

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t by) {
  return (value + by - 1) / by;
}

}  // namespace

BorrowedBlob::BorrowedBlob(std::string_view bytes)
    : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}

BorrowedBlob::~BorrowedBlob() {
  vips_area_unref(VIPS_AREA(blob_));
}

std::expected<Source, DecodeError> Source::open(std::string_view bytes) {
  const auto format = sniff(bytes);
  if (!format)
    return std::unexpected(DecodeError::unrecognised);
  ensure_initialised();
  Source source;
  source.format_ = *format;
  source.loader_ = *format;
  source.bytes_ = bytes;
  if (*format == Format::ico) {
    const auto image = image_bmp::largest_icon_image(bytes);
    if (!image)
      return std::unexpected(DecodeError::damaged);
    // From here the loader sees just the chosen image inside the icon, while format_ stays ico so
    // that header still reports the file's own format.
    source.bytes_ = *image;
    source.loader_ = sniff(*image) == Format::png ? Format::png : Format::bmp;
  }

  switch (source.loader_) {
    case Format::jpeg:
      source.jpeg_ = image_headers::read_jpeg_frame(bytes);
      if (!source.jpeg_ || !source.jpeg_->can_hold_its_blocks())
        return std::unexpected(DecodeError::damaged);
      break;
    case Format::png:
      source.png_ = image_headers::read_png_header(source.bytes_);
      if (!source.png_ || !source.png_->can_hold_its_rows(source.bytes_.size()))
        return std::unexpected(DecodeError::damaged);
      break;
    case Format::webp:
      source.webp_ = image_headers::read_webp_layout(bytes);
      break;
    // A bitmap returns before any blob is made. pixels takes a filled bitmap_ as the sign to skip
    // the libvips loaders, and orientation and sample size keep their defaults of 1.
    case Format::bmp: {
      auto bitmap = *format == Format::ico ? image_bmp::Bitmap::parse_icon_image(source.bytes_)
                                           : image_bmp::Bitmap::parse_file(bytes);
      if (!bitmap)
        return std::unexpected(error_of(bitmap.error()));
      source.bitmap_ = *std::move(bitmap);
      source.size_ = {source.bitmap_->width(), source.bitmap_->height()};
      source.bands_ = source.bitmap_->channels();
      return source;
    }
    default:
      break;
  }

  try {
    source.blob_ = std::make_shared<BorrowedBlob>(source.bytes_);
    // Opening a loader reads the header; pixels are computed when something asks for them. This
    // image is dropped at the end of the block and pixels opens a fresh one for the decode, with
    // the shrink or scale that suits its target.
    const VImage header = open_loader(*source.blob_, source.loader_, VImage::option());
    source.size_ = {static_cast<std::uint32_t>(header.width()),
                    static_cast<std::uint32_t>(header.height())};
    source.bands_ = header.bands();
    source.sample_bytes_ = static_cast<std::uint64_t>(vips_format_sizeof(header.format()));
    source.orientation_ = orientation_of(header);
  } catch (const VError&) {
    return std::unexpected(DecodeError::damaged);
  }
  return source;
}

Header Source::header() const {
  return {format_, size_.width, size_.height, orientation_};
}

bool Source::within(const Limits& limits) const {
  const std::uint64_t width = size_.width;
  const std::uint64_t height = size_.height;
  const std::uint64_t decoded_bytes =
      width * height * static_cast<std::uint64_t>(bands_) * sample_bytes_;
  return width > 0 && height > 0 && width <= limits.max_width && height <= limits.max_height &&
         width * height <= limits.max_pixels && decoded_bytes <= limits.max_decoded_bytes;
}

// Leaves at least a factor of two to Lanczos3, as libvips' own thumbnails do.
int Source::jpeg_shrink(Size target) const {
  const double factor = std::min(static_cast<double>(size_.width) / target.width,
                                 static_cast<double>(size_.height) / target.height);
  int shrink = 1;
  // With 4000x3000 going to 500x500 the factor is min(8, 6) = 6: 6 >= 4 raises shrink to 2, 6 >= 8
  // fails, and the loaded 2000x1500 is still three times the target on its tighter side. Shrink
  // stops at 8 however large the factor is.
  while (shrink < 8 && factor >= kLanczosShare * shrink * 2)
    shrink *= 2;
  return shrink;
}

double Source::webp_scale(Size target) const {
  // Taking the larger ratio leaves both sides at least twice the target until the cap applies:
  // 4000x3000 to 400x300 gives 2 * 0.1 = 0.2, so 800x600 is loaded. The cap at 1 keeps the loader
  // from enlarging a small picture.
  const double scale = kLanczosShare * std::max(static_cast<double>(target.width) / size_.width,
                                                static_cast<double>(target.height) / size_.height);
  return std::min(1.0, scale);
}

Size Source::loaded_size(Size target) const {
  if (loader_ == Format::jpeg) {
    const auto shrink = static_cast<std::uint64_t>(jpeg_shrink(target));
    return {static_cast<std::uint32_t>(ceil_div(size_.width, shrink)),
            static_cast<std::uint32_t>(ceil_div(size_.height, shrink))};
  }
  if (loader_ == Format::webp) {
    const double scale = webp_scale(target);
    return {static_cast<std::uint32_t>(std::ceil(size_.width * scale)),
            static_cast<std::uint32_t>(std::ceil(size_.height * scale))};
  }
  return size_;
}

std::uint64_t Source::whole_picture_bytes(Size loaded) const {
  const std::uint64_t pixels = std::uint64_t{size_.width} * size_.height;
  const std::uint64_t loaded_pixels = std::uint64_t{loaded.width} * loaded.height;
  const std::uint64_t raster = pixels * static_cast<std::uint64_t>(bands_) * sample_bytes_;
  switch (loader_) {
    case Format::jpeg:
      // A single-scan JPEG is decoded row by row, so it adds nothing here. open has filled jpeg_
      // and png_ for their loaders, which is why they are dereferenced without a test.
      return jpeg_->multi_scan ? jpeg_->coefficient_bytes() : 0;
    case Format::png:
      return png_->interlaced ? raster : 0;
    case Format::webp:
      // The frame is decoded whole at its loaded size; lossless data and animation frames are
      // decoded at full size first, and so is an alpha plane.
      return loaded_pixels * 4 * (webp_.animated ? 2 : 1) +
             (webp_.lossless || webp_.animated ? pixels * 4 : 0) + (webp_.alpha ? pixels : 0);
    case Format::gif:
      return pixels * 4 * 2;  // the frame and the canvas it is composed on
    // A strip or tile of a TIFF may span the whole picture.
    case Format::tiff:
    case Format::bmp:
    case Format::ico:
      return raster;
  }
  return raster;
}

// For a non-interlaced 4000x3000 8-bit RGB PNG going to 400x300, a loaded row is 12000 bytes:
// read-ahead takes 768 * 12000 = 9216000, a strip of 32 * 10 = 320 rows takes 320 * (24000 +
// 32000) = 17920000 and the result 480000, so 27616000 in all, and 480000 more when rotated. The
// target's sides must not be zero, because they are divisors.
std::uint64_t Source::working_bytes(Size target, bool rotated) const {
  const Size loaded = loaded_size(target);
  const std::uint64_t sample_row = std::uint64_t{loaded.width} * bands_ * sample_bytes_;
  const std::uint64_t read_ahead = std::min<std::uint64_t>(loaded.height, kReadAheadRows);
  // Each pulled strip reads its rows, and the kernels' margins, through every step at once.
  const double rows_per_result_row =
      std::max(1.0, static_cast<double>(loaded.height) / target.height);
  const std::uint64_t strip_rows = std::min<std::uint64_t>(
      loaded.height,
      static_cast<std::uint64_t>((kPulledRows + kKernelRows) * std::ceil(rows_per_result_row)));
  const std::uint64_t strip_bytes =
      strip_rows * (2 * sample_row + std::uint64_t{loaded.width} * kConversionBytesPerPixel);
  const std::uint64_t result = std::uint64_t{target.width} * target.height * 4;
  return whole_picture_bytes(loaded) + read_ahead * sample_row + strip_bytes +
         result * (rotated ? 2 : 1);
}

VImage Source::pixels(Size target) const {
  if (bitmap_) {
    VipsImage* memory = vips_image_new_memory();
    // The wrapper takes over the reference at once, so the throw below releases the image too.
    VImage out(memory);
    vips_image_init_fields(memory, static_cast<int>(size_.width), static_cast<int>(size_.height),
                           bands_, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
                           1.0, 1.0);
    // The pixel buffer exists only after this call, so the address taken below depends on it. The
    // size and band fields must be set before, as they decide its length.
    if (vips_image_write_prepare(memory) != 0)
      throw VError();
    const std::size_t size = std::size_t{size_.width} * size_.height * bands_;
    bitmap_->decode_into({static_cast<std::uint8_t*>(VIPS_IMAGE_ADDR(memory, 0, 0)), size});
    return out;
  }
  vips::VOption* options = VImage::option();
  if (loader_ == Format::jpeg)
    options->set("shrink", jpeg_shrink(target));
  if (loader_ == Format::webp)
    options->set("scale", webp_scale(target));
  return open_loader(*blob_, loader_, options);
}

}  // namespace kivo::image_codec
