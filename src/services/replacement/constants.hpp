#pragma once

#include <cstddef>
#include <cstdint>

// The figures every stage of video replacement shares (the pages keep theirs in
// web/src/replacement/constants.ts).
namespace kivo::replacement {

// The frame rate of a clip's working form, at which drafts, marks and segments count frames.
inline constexpr std::uint32_t kFramesPerSecond = 24;

// A cloud run lasts from 5 to 15 seconds, so a long clip goes in segments of at most 360 frames.
inline constexpr std::uint32_t kMinSegmentSeconds = 5;
inline constexpr std::uint32_t kMaxSegmentSeconds = 15;
inline constexpr std::uint32_t kMaxSegmentFrames = kMaxSegmentSeconds * kFramesPerSecond;

// People a draft may name; a mark's person number counts from 1 up to this.
inline constexpr std::size_t kMaxPeople = 5;
// The figures the local model follows; a mark's track counts from 1 up to this.
inline constexpr std::uint64_t kMaxTrack = 5;

}  // namespace kivo::replacement
