#include "services/replacement/ffmpeg/frame_time.hpp"

#include "services/replacement/constants.hpp"

namespace kivo::replacement {

std::string seconds_of_frames(std::uint64_t frames) {
  // Whole millionths, rounded to the nearest: a 24th of a second never falls on a half.
  const std::uint64_t micros = (frames * 1'000'000 + kFramesPerSecond / 2) / kFramesPerSecond;
  std::string fraction = std::to_string(micros % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(micros / 1'000'000) + "." + fraction;
}

}  // namespace kivo::replacement
