#pragma once

#include <cstdint>
#include <filesystem>

namespace kivo::replacement {

// Re-encodes frames [start, start + count) of the input's first picture stream into the output:
// exactly `count` frames at 24 fps, the last frame held when the input ends early, scaled to
// width × height with square pixels, H.264 without B-frames or sound, so pieces made this way
// join without another encode. The output appears only whole, by a rename. AppError on failure.
void encode_result_segment(const std::filesystem::path& input, const std::filesystem::path& output,
                           std::uint32_t width, std::uint32_t height, std::uint32_t start,
                           std::uint32_t count);

}  // namespace kivo::replacement
