#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/image_codec.hpp"

// A person photo as the replacement stores it: a JPEG of at most 1536 pixels on its longer side.
namespace kivo::replacement {

inline constexpr std::size_t kMaxPersonSourceBytes = 30'000'000;  // a source must be smaller
inline constexpr std::uint32_t kMinPersonSide = 300;
inline constexpr std::uint32_t kMaxPersonSide = 6000;
inline constexpr std::uint32_t kPersonPhotoSide = 1536;
inline constexpr std::size_t kMaxPersonPhotoBytes = 2 * 1024 * 1024;

// The stored size of an upright picture: unchanged up to 1536 on the longer side, else 1536 by
// max(615, ceil(short × 1536 / long)).
image_codec::Size person_photo_size(image_codec::Size upright);

// Reads at most 30,000,000 bytes of the file, checks format (from the bytes), sides and aspect,
// decodes it upright and straight into its stored size, and answers the JPEG (quality 85, on
// white). AppError "invalid_image" with the check's message.
std::string prepare_person_image(const std::filesystem::path& source);

}  // namespace kivo::replacement
