#pragma once

#include <cstdint>
#include <string>

namespace kivo::replacement {

// Frames at 24 per second as seconds with six decimals, as FFmpeg's options and join lists take
// them: 240 frames are "10.000000", 121 are "5.041667".
std::string seconds_of_frames(std::uint64_t frames);

}  // namespace kivo::replacement
