#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The probe of a reference clip cut from the depth reference: its size and whether its packets
// are an exact 30-frames-per-second sequence of the expected length.
namespace kivo::replacement {

struct ReferenceVideo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool exact_timing = false;  // reference_timing of the clip

  // Whether the sides' ratio is below 2.5 and the picture holds 409,600 to 927,408 pixels: the
  // sizes the cloud accepts.
  bool within_mini_size() const;
  // Appends ",scale=W:H" to a filter chain when the clip is not within_mini_size: the size aiming
  // at 921,600 pixels, both sides even, the short one rounded up and the long one down.
  void scale_for_mini(std::string& filter) const;

  bool operator==(const ReferenceVideo&) const = default;
};

// Copies the first video stream's packets (at most 451) into checksum lines. None when FFmpeg
// fails or prints no size; the errors of ffmpeg_output pass. Source frames count at 24 per second.
std::optional<ReferenceVideo> inspect_reference(const std::filesystem::path& clip,
                                                std::uint32_t source_frames);
// inspect_reference's timing verdict, false without a result.
bool has_reference_timing(const std::filesystem::path& clip, std::uint32_t source_frames);

// Whether FFmpeg's framecrc lines show 150 to 450 packets of exactly one 30 fps frame each,
// within one of ceil(source_frames × 30 / 24), whose times sorted are 0, U, 2U, … .
bool reference_timing(std::string_view framecrc, std::uint32_t source_frames);

}  // namespace kivo::replacement
