#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/image_codec.hpp"

namespace kivo::generation {

// Reference pictures travel inside JSON request bodies, so they are shrunk into a square box,
// laid over white and re-encoded as JPEG of quality 85.

struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};

// The largest size inside a side × side box with the aspect kept; a picture already inside the
// box keeps its size. Each side is rounded half away from zero and is at least 1.
Size fit_within(Size size, std::uint32_t side);

// (c·a + 255·(255 − a)) / 255 rounded down, per colour channel; the result has no alpha.
image_codec::Picture flatten_on_white(const image_codec::Picture& picture);

std::expected<std::string, image_codec::EncodeError> jpeg_reference_bytes(
    image_codec::Picture picture, std::uint32_t side);

// "data:image/jpeg;base64," and the Base64 of jpeg_reference_bytes.
std::expected<std::string, image_codec::EncodeError> jpeg_reference_data_url(
    image_codec::Picture picture, std::uint32_t side);

// The re-encoded reference in a 768 box; bytes that cannot be decoded or encoded travel
// unchanged under the MIME type of the name. Never fails.
std::string compressed_reference_data_url(std::string_view name, std::string_view bytes);

// "data:", the MIME type of the name's extension, ";base64," and the bytes unchanged.
std::string data_url(std::string_view name, std::string_view bytes);

// "jpg"/"jpeg", "webp" and "svg" are recognised case-insensitively; anything else is PNG.
std::string_view mime_type_for_name(std::string_view name);

}  // namespace kivo::generation
