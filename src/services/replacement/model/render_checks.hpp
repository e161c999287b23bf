#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "services/media/ffmpeg.hpp"

// The checks a rendered depth reference must pass before anything uses it.
namespace kivo::replacement {

// A clip of up to kMaxSegmentFrames goes to the cloud in one piece: its depth reference has a
// size limit and is checked by its exact timing; a longer one by its frame count.
inline constexpr std::uintmax_t kMaxWholeClipDepthBytes = 16 * 1024 * 1024;

// Frames of the 30 fps depth reference of a longer clip: frames × 1.25, halves rounded up.
std::uint64_t long_clip_depth_frames(std::uint32_t source_frames);
// How long counting them may take: a second per 24 source frames, plus 30 seconds.
std::chrono::seconds long_clip_check_limit(std::uint32_t source_frames);
// The run that counts them: the video stream copied to nowhere, nothing decoded.
media::Command long_clip_check_command(const std::filesystem::path& depth);

// Checks depth.mp4 of a clip of `source_frames` frames, which must exist. Throws the file error
// when its size cannot be read; "灰度参考视频过大，请尝试更短的片段" when it is empty, or over
// the limit for a whole clip; "灰度参考视频画面校验失败，请重新生成灰度预览" when its picture
// check fails; and the errors of the check's FFmpeg run. A reference that fails is removed.
void check_depth_reference(const std::filesystem::path& depth, std::uint32_t source_frames);

}  // namespace kivo::replacement
