/*
 * Turns pictures into data URLs for use as references. The main path decodes the bytes to fit a
 * square box, converts to 8-bit sRGB, shrinks if still needed, lays transparency on white and
 * encodes a JPEG. compressed_reference_data_url falls back to the original bytes when that path
 * fails, with a MIME type taken from the file name. Failures are returned as empty or unexpected
 * values.
 */
#include "services/generation/reference_encoding.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/base64.hpp"
#include "support/text.hpp"

namespace kivo::generation {
namespace {

constexpr int kReferenceJpegQuality = 85;

std::string data_url_of(std::string_view mime_type, std::string_view bytes) {
  std::string out = "data:";
  out += mime_type;
  out += ";base64,";
  out += base64::encode(bytes);
  return out;
}

}  // namespace

Size fit_within(Size size, std::uint32_t side) {
  if (size.width <= side && size.height <= side)
    return size;
  const double factor =
      std::min(static_cast<double>(side) / size.width, static_cast<double>(side) / size.height);
  const auto scaled = [factor](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(length * factor)));
  };
  return {scaled(size.width), scaled(size.height)};
}

// JPEG has no alpha channel, so pixels are mixed with white by their alpha. The division rounds
// down: a channel of 0 at alpha 128 becomes 255 * 127 / 255 = 127.
image_codec::Picture flatten_on_white(const image_codec::Picture& picture) {
  if (!picture.has_alpha())
    return picture;
  const std::vector<std::uint8_t> rgba = image_codec::samples(picture);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      rgb.push_back(static_cast<std::uint8_t>((rgba[i + c] * alpha + 255 * (255 - alpha)) / 255));
  }
  return image_codec::from_samples(rgb, picture.width(), picture.height(), 3);
}

std::expected<std::string, image_codec::EncodeError> jpeg_reference_bytes(
    image_codec::Picture picture, std::uint32_t side) {
  try {
    // Colour conversion comes first so that resizing and flattening work on 8-bit sRGB values; the
    // white mix assumes a range of 0 to 255.
    picture = image_codec::to_srgb8(picture.pixels);
    const Size source{picture.width(), picture.height()};
    if (const Size target = fit_within(source, side); target != source)
      picture = image_codec::resize_lanczos3(picture, target.width, target.height);
    return image_codec::encode_jpeg(flatten_on_white(picture), kReferenceJpegQuality);
  } catch (const vips::VError& e) {
    // libvips reports errors by throwing; they become a return value here, so callers have one
    // kind of failure to handle.
    return std::unexpected(image_codec::EncodeError{e.what()});
  }
}

std::expected<std::string, image_codec::EncodeError> jpeg_reference_data_url(
    image_codec::Picture picture, std::uint32_t side) {
  auto jpeg = jpeg_reference_bytes(std::move(picture), side);
  if (!jpeg)
    return std::unexpected(std::move(jpeg.error()));
  return data_url_of("image/jpeg", *jpeg);
}

// Replaces any resize_to already in options. The callback holds side by value, so it stays valid
// after this function returns.
image_codec::DecodeOptions fitted_into(std::uint32_t side, image_codec::DecodeOptions options) {
  options.resize_to = [side](Size size) { return fit_within(size, side); };
  return options;
}

// Fitting during decoding avoids holding the picture at full size where the decoder can shrink
// early. The same side is passed on to the encoder, which skips its resize when the picture
// already fits.
std::optional<std::string> reencoded_data_url(std::string_view bytes, std::uint32_t side,
                                              const image_codec::Limits& limits) {
  auto picture = image_codec::decode(bytes, fitted_into(side, {.limits = limits}));
  if (!picture)
    return std::nullopt;
  auto encoded = jpeg_reference_data_url(std::move(*picture), side);
  if (!encoded)
    return std::nullopt;
  return std::move(*encoded);
}

// On failure the original bytes go out unshrunk, so the result may exceed the box and need not be
// a JPEG.
std::string compressed_reference_data_url(std::string_view name, std::string_view bytes) {
  auto encoded = reencoded_data_url(bytes, kCompressedReferenceSide, kCompressedReferenceLimits);
  return encoded ? std::move(*encoded) : data_url(name, bytes);
}

std::string data_url(std::string_view name, std::string_view bytes) {
  return data_url_of(mime_type_for_name(name), bytes);
}

// Looks at the text after the last dot, ignoring case, and never at the content: "a.b.JPG" gives
// image/jpeg. A name with no dot, a trailing dot or an unlisted extension gives image/png.
std::string_view mime_type_for_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // ASCII folding is enough: no other code point lowers to a letter of these extensions.
  const std::string extension =
      text::to_lower_ascii(dot == std::string_view::npos ? "png" : name.substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg")
    return "image/jpeg";
  if (extension == "webp")
    return "image/webp";
  if (extension == "svg")
    return "image/svg+xml";
  return "image/png";
}

}  // namespace kivo::generation
