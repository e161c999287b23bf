/*
 * Prepares the depth video that goes to the cloud, either as a cut of one segment or as the whole
 * clip. Both paths first inspect depth.mp4, then reuse an earlier result if it still qualifies.
 * Otherwise they encode into a temporary file, inspect that, and put it in place of the
 * destination only when it passes. A failed or timed-out encode therefore leaves the earlier
 * destination file as it was.
 */
#include "services/replacement/cloud/reference_clips.hpp"

#include <algorithm>

#include "services/replacement/constants.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "services/replacement/people/aspect.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kEncodeTimeout = 120s;
constexpr std::uint64_t kReferenceFps = 30;

AppError segment_failed() {
  return AppError::error("无法准备云端参考片段，请重试");
}

AppError mini_failed() {
  return AppError::error("无法将灰度参考视频转为平台支持的规格，请重新生成灰度预览");
}

// The frame at 30 fps where a 24 fps frame falls, halves rounded up.
std::uint64_t at_reference_rate(std::uint64_t frame) {
  // Adding half the divisor before the integer division does the rounding: frame 2 falls at 2.5
  // and gives (60 + 12) / 24 = 3, while frame 25 falls at 31.25 and gives 31.
  return (frame * kReferenceFps + kFramesPerSecond / 2) / kFramesPerSecond;
}

// depth.mp4 as the cloud will see it through either path: readable, and not too wide or tall.
ReferenceVideo inspected_depth(const fs::path& folder, std::uint32_t frames) {
  // frames is the expected length in clip frames at 24 fps, not in frames of the 30 fps reference.
  const auto depth = inspect_reference(folder / kDepthFile, frames);
  if (!depth)
    throw AppError::error("无法读取灰度参考视频，请重新生成灰度预览");
  if (!within_five_to_two(depth->width, depth->height))
    throw AppError::error("灰度参考视频宽高比需在 2:5 和 5:2 之间，请重新选择视频");
  return *depth;
}

void add_encode_arguments(media::Command& command, const std::string& filter,
                          const fs::path& output) {
  // FFmpeg applies options to the next file named, so the input must already be on the command and
  // the output path must come last. Audio is dropped.
  command.args({"-map", "0:V:0", "-an", "-vf"})
      .arg(filter)
      .args({"-c:v", "libx264", "-preset", "fast", "-crf", "17", "-maxrate", "6M", "-bufsize", "8M",
             "-threads", "4", "-pix_fmt", "yuv420p", "-movflags", "+faststart"})
      .arg(output.string());
}

}  // namespace

SegmentCut segment_cut(std::uint32_t start, std::uint32_t end) {
  // end must not lie below start, or the unsigned difference wraps. For [50, 190) there are 140
  // frames, which round up to 6 seconds. The start lies in second k = 2, which is reference frame
  // 60, so a = 63 - 60 = 3, b = 238 - 60 = 178 and n = 180.
  const std::uint64_t frames = end - start;
  const std::uint64_t seconds = std::max<std::uint64_t>(
      kMinSegmentSeconds, (frames + kFramesPerSecond - 1) / kFramesPerSecond);
  const std::uint64_t k = start / kFramesPerSecond;
  return {seconds, k, at_reference_rate(start) - kReferenceFps * k,
          at_reference_rate(end) - kReferenceFps * k, kReferenceFps * seconds};
}

std::string segment_filter(const SegmentCut& cut, const ReferenceVideo& depth) {
  // The first trim counts from the seek point, which is why a and b are relative to second k.
  // setpts restarts time at zero for the kept range. tpad then adds n copies of the last frame,
  // more than can be needed, and the second trim cuts back to n. With a = 3, b = 178 and n = 180,
  // 175 real frames are followed by 5 held ones.
  std::string filter = "trim=start_frame=" + std::to_string(cut.a) +
                       ":end_frame=" + std::to_string(cut.b) +
                       ",setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop=" + std::to_string(cut.n) +
                       ",trim=end_frame=" + std::to_string(cut.n);
  depth.scale_for_mini(filter);
  return filter + ",setsar=1";
}

std::string mini_filter(const ReferenceVideo& depth) {
  // The rate is changed by the filter here, whereas a segment cut counts frames that are already
  // at 30 fps.
  std::string filter = "fps=30";
  depth.scale_for_mini(filter);
  return filter + ",setsar=1";
}

bool qualifies(const ReferenceVideo& video) {
  return video.within_mini_size() && video.exact_timing;
}

media::Command segment_command(const fs::path& depth, std::uint64_t k, const std::string& filter,
                               const fs::path& output) {
  media::Command command = media::local_video_command();
  // Placed before the input, -ss seeks in the file and the filter chain sees frames from second k
  // onwards. Moving it after the input would break the frame numbers in the trim.
  command.args({"-loglevel", "error", "-xerror", "-y", "-ss"}).arg(std::to_string(k)).input(depth);
  add_encode_arguments(command, filter, output);
  return command;
}

media::Command mini_command(const fs::path& depth, const std::string& filter,
                            const fs::path& output) {
  media::Command command = media::local_video_command();
  command.args({"-loglevel", "error", "-xerror", "-y", "-threads", "4"}).input(depth);
  command.args({"-map", "0:V:0", "-an", "-vf"})
      .arg(filter)
      .args({"-fps_mode", "cfr", "-c:v", "libx264", "-preset", "fast", "-crf", "17", "-maxrate",
             "6M", "-bufsize", "8M", "-threads", "4", "-pix_fmt", "yuv420p", "-movflags",
             "+faststart"})
      .arg(output.string());
  return command;
}

void segment_reference(const fs::path& folder, const fs::path& reference, std::uint32_t clip_frames,
                       std::uint32_t start, std::uint32_t end) {
  const ReferenceVideo depth = inspected_depth(folder, clip_frames);
  const SegmentCut cut = segment_cut(start, end);
  // The length is handed over in 24 fps units again: a 6 second cut is 144 here although it holds
  // 180 reference frames.
  const auto cut_frames = static_cast<std::uint32_t>(cut.seconds * kFramesPerSecond);
  if (files::is_existing_file(reference)) {
    const auto existing = inspect_reference(reference, cut_frames);
    if (existing && qualifies(*existing))
      return;
  }

  // The destination's folder must already exist, since the temporary file is made in it.
  auto temporary = TemporaryFile::create(reference.parent_path(), ".mp4");
  if (!temporary)
    throw segment_failed();
  // Closed so that FFmpeg can write to the path itself; the command's -y lets it overwrite the
  // file that is already there.
  temporary->close();
  const RunOutcome outcome = ffmpeg_output(
      segment_command(folder / kDepthFile, cut.k, segment_filter(cut, depth), temporary->path()),
      kEncodeTimeout);
  if (outcome.exit_code != 0)
    throw segment_failed();
  const auto made = inspect_reference(temporary->path(), cut_frames);
  // The order of the tests matters: replace runs only for a file that was readable and qualifies.
  if (!made || !qualifies(*made) || !temporary->replace(reference))
    throw segment_failed();
}

fs::path reference_for_mini(const fs::path& folder, std::uint32_t frames) {
  const ReferenceVideo depth = inspected_depth(folder, frames);
  // The usual shortcut: a depth.mp4 that already meets the limits is sent as it is, without an
  // encode or a second file.
  if (qualifies(depth))
    return folder / kDepthFile;
  const fs::path mini = folder / kDepthMiniFile;
  if (files::is_existing_file(mini)) {
    // The kept copy is checked against the current frame count, so one of the wrong length or size
    // is made again.
    const auto existing = inspect_reference(mini, frames);
    if (existing && qualifies(*existing))
      return mini;
  }

  auto temporary = TemporaryFile::create(folder, ".mp4");
  if (!temporary)
    throw mini_failed();
  temporary->close();
  const RunOutcome outcome = ffmpeg_output(
      mini_command(folder / kDepthFile, mini_filter(depth), temporary->path()), kEncodeTimeout);
  if (outcome.exit_code != 0)
    throw mini_failed();
  const auto made = inspect_reference(temporary->path(), frames);
  if (!made || !qualifies(*made) || !temporary->replace(mini))
    throw mini_failed();
  return mini;
}

}  // namespace kivo::replacement
