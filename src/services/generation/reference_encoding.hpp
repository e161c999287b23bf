#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/image_codec.hpp"

namespace kivo::generation {

// Reference pictures travel inside JSON request bodies, so they are shrunk into a square box,
// laid over white and re-encoded as JPEG of quality 85.

using Size = image_codec::Size;

inline constexpr std::uint32_t kCompressedReferenceSide = 768;
// Shot and video references leave at 768 px: their decode may hold 240 MiB, which with the
// encoder's few MiB keeps the whole path under 256 MiB.
inline constexpr image_codec::Limits kCompressedReferenceLimits{.max_working_bytes = 240 << 20};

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

// Decode options that hand the picture back already fitted into the side × side box, so the
// loader shrinks while it reads and the full raster is never held.
image_codec::DecodeOptions fitted_into(std::uint32_t side, image_codec::DecodeOptions options = {});

// The bytes decoded straight into the box and re-encoded as jpeg_reference_data_url does; nullopt
// when they cannot be decoded within the limits or encoded.
std::optional<std::string> reencoded_data_url(std::string_view bytes, std::uint32_t side,
                                              const image_codec::Limits& limits);

// The re-encoded reference in a 768 box; bytes that cannot be decoded or encoded travel
// unchanged under the MIME type of the name. Never fails.
std::string compressed_reference_data_url(std::string_view name, std::string_view bytes);

// "data:", the MIME type of the name's extension, ";base64," and the bytes unchanged.
std::string data_url(std::string_view name, std::string_view bytes);

// "jpg"/"jpeg", "webp" and "svg" are recognised case-insensitively; anything else is PNG.
std::string_view mime_type_for_name(std::string_view name);

}  // namespace kivo::generation
