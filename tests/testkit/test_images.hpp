/*
 * Builds small libvips pictures in memory and encodes them to byte strings, so a test can feed an
 * encoder or decoder without reading a file. Pictures come from a gradient or a flat colour, and
 * the format functions turn them into encoded bytes. The libvips savers hand over a blob that is
 * copied and released in one place, while the bitmap writer lays out its bytes by hand. The
 * generators initialise the codec layer first; the encoders expect an image that already exists.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/image_codec.hpp"

namespace kivo::testkit {

// Pictures made with libvips for the tests and benchmarks, so no binary fixture is needed.

// A smooth, noisy-enough gradient with the given channel count (1 to 4) and 8 or 16 bits.
inline vips::VImage gradient(int width, int height, int channels = 3, bool sixteen_bit = false) {
  // libvips must be started before the first image operation, so both generators do this
  // themselves and callers need no set-up.
  image_codec::ensure_initialised();
  const vips::VImage xyz = vips::VImage::xyz(width, height);
  // Scales the column index to 0..255 across the width. With one column, max turns the divisor 0
  // into 1 and the only value is 0.
  const vips::VImage x = xyz[0] * (255.0 / std::max(1, width - 1));
  const vips::VImage y = xyz[1] * (255.0 / std::max(1, height - 1));
  std::vector<vips::VImage> bands = {x, y, (x + y) / 2, 255 - y / 2};
  // Keeps the first bands only, so 2 gives x and y, and 4 adds a last band that falls from 255 to
  // 127.5. Above 4 the vector would be filled with empty images, hence the limit.
  bands.resize(static_cast<std::size_t>(channels));
  vips::VImage out = vips::VImage::bandjoin(bands);
  // 257 maps the 8-bit range exactly onto 16 bits, as 255 * 257 = 65535.
  if (sixteen_bit)
    return (out * 257)
        .cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", channels >= 3
                                                                ? VIPS_INTERPRETATION_RGB16
                                                                : VIPS_INTERPRETATION_GREY16));
  return out.cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set(
          "interpretation", channels >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

// One colour everywhere, given as 1 to 4 channel values.
inline vips::VImage solid(int width, int height, std::vector<double> channels) {
  image_codec::ensure_initialised();
  // The black image supplies only the size and the 8-bit format; the number of values given
  // decides the number of bands.
  return vips::VImage::black(width, height)
      .new_from_image(channels)
      .copy(vips::VImage::option()->set("interpretation", channels.size() >= 3
                                                              ? VIPS_INTERPRETATION_sRGB
                                                              : VIPS_INTERPRETATION_B_W));
}

// Takes over the caller's reference to the blob. The bytes are copied before the unref, because
// that may free them.
inline std::string blob_bytes(VipsBlob* blob) {
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

inline std::string png(const vips::VImage& image) {
  return blob_bytes(image.pngsave_buffer());
}
inline std::string jpeg(const vips::VImage& image, int quality = 90) {
  return blob_bytes(image.jpegsave_buffer(vips::VImage::option()->set("Q", quality)));
}
inline std::string webp(const vips::VImage& image) {
  return blob_bytes(image.webpsave_buffer());
}
inline std::string tiff(const vips::VImage& image) {
  return blob_bytes(image.tiffsave_buffer());
}

// A 24-bit Windows bitmap of the picture (bottom row first), which libvips cannot write.
inline std::string bmp(const vips::VImage& image) {
  // Four bands are taken as colour plus alpha and flattened first, since the 24-bit rows have no
  // place for alpha.
  const image_codec::Picture rgb =
      image_codec::to_srgb8(image.bands() == 4 ? image.flatten() : image);
  const std::vector<std::uint8_t> samples = image_codec::samples(rgb);
  const std::uint32_t width = rgb.width();
  const std::uint32_t height = rgb.height();
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 3 needs 9 bytes and gets 12, while
  // a width of 4 needs exactly 12.
  const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = stride * height;
  std::string out;
  // Appends the low bytes of the value, least significant first, whatever the byte order of the
  // machine.
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  out += "BM";
  // The pixel data starts after a 14-byte file header and a 40-byte info header, hence 54 here and
  // as the data offset below.
  put(54 + pixels, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(width, 4);
  put(height, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(pixels, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  // The test comes before the decrement, so the unsigned counter visits row 0 and then stops.
  for (std::uint32_t row = height; row-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{row} * width + x) * 3;
      // Samples are in red, green, blue order, but the bitmap stores blue first.
      out += static_cast<char>(samples[at + 2]);
      out += static_cast<char>(samples[at + 1]);
      out += static_cast<char>(samples[at]);
    }
    out.append(stride - width * 3, '\0');
  }
  return out;
}

inline std::string gif(const vips::VImage& image) {
  return blob_bytes(image.gifsave_buffer());
}

// A JPEG carrying an EXIF orientation tag.
inline std::string jpeg_with_orientation(const vips::VImage& image, int orientation) {
  // The tag is set on a copy, so the caller's image keeps its own metadata.
  vips::VImage tagged = image.copy();
  tagged.set(VIPS_META_ORIENTATION, orientation);
  return blob_bytes(tagged.jpegsave_buffer());
}

// An animated GIF whose frames are the given images, stacked as libvips expects.
inline std::string animated_gif(const std::vector<vips::VImage>& frames) {
  vips::VImage strip = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1));
  strip = strip.copy();
  // Tells the saver where to cut the strip: two 32x32 frames make a 32x64 strip with page height
  // 32. The list must not be empty, and the frames should be equally high.
  strip.set(VIPS_META_PAGE_HEIGHT, frames.front().height());
  return blob_bytes(strip.gifsave_buffer());
}

}  // namespace kivo::testkit
