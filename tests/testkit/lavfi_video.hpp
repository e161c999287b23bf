#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::testkit {

// A video drawn by FFmpeg's lavfi: a test pattern, or two plain scenes with a hard cut between.
struct LavfiVideo {
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  int fps = 30;
  double seconds = 6;
  bool sound = true;
  std::optional<double> cut_at = {};       // seconds; two plain scenes instead of the pattern
  std::vector<std::string> metadata = {};  // "-metadata" values, "key=value"
  std::string format = "mp4";              // "mp4" or "mov", the index at the front
};

void make_video(const std::filesystem::path& file, const LavfiVideo& video);

// What ffprobe reads of a file's first video stream, its packets counted.
struct VideoFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frames = 0;
  std::string frame_rate;  // "24/1"

  bool operator==(const VideoFacts&) const = default;
};
std::optional<VideoFacts> probe_video(const std::filesystem::path& file);

// The length in seconds of a file's first sound stream, as ffprobe reads it after decoding;
// none when the file has no sound.
std::optional<double> probe_sound_seconds(const std::filesystem::path& file);

}  // namespace kivo::testkit
