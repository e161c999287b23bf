#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "services/media/ffmpeg.hpp"

// Every FFmpeg run of video replacement goes through these.
namespace kivo::replacement {

// How a run ended: its exit code (none when a signal ended it) and both streams whole.
struct RunOutcome {
  std::optional<int> exit_code;
  std::string stdout_data;
  std::string stderr_data;
};

// Runs the command to its end within the time-out (none: no limit), a child that outlasts it
// killed. The exit status is the caller's to judge. Throws "视频处理超时，请检查素材后重试" past
// the time-out and "无法启动视频处理组件" when FFmpeg cannot be started.
RunOutcome ffmpeg_output(const media::Command& command,
                         std::optional<std::chrono::milliseconds> timeout);

// Whether the command, run with its progress records on stdout, exits 0 having written exactly
// `expected` frames by its last record. The errors of ffmpeg_output pass.
bool writes_frames(media::Command command, std::optional<std::chrono::milliseconds> timeout,
                   std::uint64_t expected);

// The frame count of the last "frame=" record of FFmpeg's progress output; none when that record
// does not hold a number or there is none.
std::optional<std::uint64_t> last_progress_frame(std::string_view progress);

}  // namespace kivo::replacement
