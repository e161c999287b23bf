#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "services/media/ffmpeg.hpp"
#include "services/replacement/model/reference_probe.hpp"

// The depth reference a submission sends: a segment's cut, or the whole clip at a size the cloud
// accepts. Both read the clip folder's depth.mp4 and keep what they make for later attempts.
namespace kivo::replacement {

// A segment of clip frames [start, end) at the reference's 30 fps: the whole seconds S it lasts
// (at least 5), the whole second k it starts in, and its bounds a and b counted from second k;
// the cut holds n = 30 × S frames.
struct SegmentCut {
  std::uint64_t seconds = 0;
  std::uint64_t k = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t n = 0;

  bool operator==(const SegmentCut&) const = default;
};
SegmentCut segment_cut(std::uint32_t start, std::uint32_t end);

// The cut's filter chain: the range, its last frame held up to n frames, the scaling the depth
// reference's own size calls for, square pixels.
std::string segment_filter(const SegmentCut& cut, const ReferenceVideo& depth);
// The whole clip's: 30 fps, the scaling, square pixels.
std::string mini_filter(const ReferenceVideo& depth);

// Within the cloud's sizes and exactly timed.
bool qualifies(const ReferenceVideo& video);

// The run that cuts a segment out of depth.mp4 with the filter chain given.
media::Command segment_command(const std::filesystem::path& depth, std::uint64_t k,
                               const std::string& filter, const std::filesystem::path& output);
// The run that re-encodes depth.mp4 with the filter chain given.
media::Command mini_command(const std::filesystem::path& depth, const std::string& filter,
                            const std::filesystem::path& output);

// Leaves at the reference path an exactly timed cut of frames [start, end) of the folder's
// depth.mp4, at a size the cloud accepts; a cut already there that qualifies is kept. depth.mp4
// must be readable and its sides' ratio below 2.5, as for a whole clip, and its own size decides
// the scaling. AppError on failure.
void segment_reference(const std::filesystem::path& folder, const std::filesystem::path& reference,
                       std::uint32_t clip_frames, std::uint32_t start, std::uint32_t end);

// The reference of a whole-clip submission: depth.mp4 when it qualifies, else depth-mini.mp4,
// rebuilt from depth.mp4 when it is missing or does not qualify. AppError on failure.
std::filesystem::path reference_for_mini(const std::filesystem::path& folder, std::uint32_t frames);

}  // namespace kivo::replacement
