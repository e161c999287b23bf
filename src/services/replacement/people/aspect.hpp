#pragma once

#include <algorithm>
#include <cstdint>

namespace kivo::replacement {

// Whether the longer side is less than 2.5 times the shorter (5 × short > 2 × long): the one
// aspect rule of person photos and depth references.
inline bool within_five_to_two(std::uint32_t width, std::uint32_t height) {
  return 5 * std::uint64_t{std::min(width, height)} > 2 * std::uint64_t{std::max(width, height)};
}

}  // namespace kivo::replacement
