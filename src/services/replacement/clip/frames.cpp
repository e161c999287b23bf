/*
 * Takes one still picture out of a clip's source video as JPEG bytes. The frame number is checked
 * against the clip's length, then FFmpeg runs under a time limit and hands the picture over on
 * standard output, so no picture file is written.
 */
#include "services/replacement/clip/frames.hpp"

#include "services/replacement/constants.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/folders.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

using namespace std::chrono_literals;

constexpr auto kFrameTimeout = 20s;

}  // namespace

media::Command frame_command(const std::filesystem::path& source, std::uint32_t frame) {
  media::Command command = media::local_video_command();
  // Seeks to a whole second before opening the input, then picks the frame by its count from
  // there. At 30 frames per second, frame 95 would become second 3 and n equal to 5. The comma
  // inside eq is escaped because a bare one separates filters. The width is capped at 960, and -2
  // keeps the height even.
  command.args({"-loglevel", "error", "-threads", "4", "-ss"})
      .arg(std::to_string(frame / kFramesPerSecond))
      .input(source)
      .args({"-an", "-vf"})
      .arg("select=eq(n\\," + std::to_string(frame % kFramesPerSecond) + "),scale='min(iw,960)':-2")
      .args({"-frames:v", "1", "-q:v", "3", "-f", "image2pipe", "-vcodec", "mjpeg", "pipe:1"});
  return command;
}

std::string frame_jpeg(const std::filesystem::path& source, std::uint32_t frame) {
  RunOutcome outcome = ffmpeg_output(frame_command(source, frame), kFrameTimeout);
  // FFmpeg can exit with 0 and print nothing when no frame matches, so empty output counts as a
  // failure too.
  if (outcome.exit_code != 0 || outcome.stdout_data.empty())
    throw AppError::error("无法读取所选画面，请选择其它帧");
  return std::move(outcome.stdout_data);
}

std::string replacement_frame(const Workspace& workspace, std::string_view clip_id,
                              std::uint32_t frame) {
  const std::filesystem::path folder = draft_dir(workspace, clip_id);
  // Frames count from 0: of 100 frames, 99 is the last accepted.
  if (frame >= read_clip(folder).frames)
    throw AppError::error("请选择参考视频范围内的画面");
  return frame_jpeg(folder / kSourceFile, frame);
}

}  // namespace kivo::replacement
