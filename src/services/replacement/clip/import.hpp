#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/platform.hpp"
#include "services/media/ffmpeg.hpp"
#include "services/replacement/draft/records.hpp"
#include "state/workspace.hpp"

// Importing a reference video: the picked file becomes a clip folder holding its working form
// (H.264 at 24 fps, 1280 or 720 pixels wide), the worker's analysis and a cover.
namespace kivo::replacement {

inline constexpr std::uintmax_t kMaxReferenceBytes = 200 * 1024 * 1024;

// The single file the user picks, none when the picker is closed. Throws "请选择本机文件" for an
// answer that is no local path, "无法打开文件选择器" when the picker gives no answer.
std::optional<std::filesystem::path> pick_file(runtime::Platform& platform,
                                               const std::string& title,
                                               const std::string& filter_name,
                                               const std::vector<std::string>& extensions);

// The probe: FFmpeg asked about the input alone; its stderr tells the duration.
media::Command probe_command(const std::filesystem::path& input);
// The run that writes the working form of the input.
media::Command normalize_command(const std::filesystem::path& input,
                                 const std::filesystem::path& output);
// 2 × the duration in whole seconds rounded up, plus 120 seconds; none when that is too long to
// count in milliseconds.
std::optional<std::chrono::milliseconds> normalize_limit(double duration_seconds);
// Writes the working form; throws "视频无法解码，请另存为 MP4 后重试" when FFmpeg refuses the
// input, the storage error of io_error when the disk is full, "视频处理已中断，请重试" when a
// signal ended FFmpeg, and the errors of the run.
void normalize(const std::filesystem::path& input, const std::filesystem::path& output,
               double duration_seconds);

// import_replacement_video: the new clip, none when the user closed the picker. Holds FILES from
// the pick to the end; a failed import leaves no work folder behind.
std::optional<ImportedClip> import_replacement_video(const Workspace& workspace,
                                                     runtime::Platform& platform);

}  // namespace kivo::replacement
