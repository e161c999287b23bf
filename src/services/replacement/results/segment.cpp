/*
 * Cuts a stretch of a video into a piece with an exact frame count by running ffmpeg into a
 * temporary file and renaming that onto the output once the frame count has been confirmed. A
 * failure at any step shown here ends in the same error, before the output name is touched.
 */
#include "services/replacement/results/segment.hpp"

#include "services/media/ffmpeg.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

using namespace std::chrono_literals;

constexpr auto kEncodeTimeout = 120s;

AppError not_aligned() {
  return AppError::error("无法对齐成片画面，请重试");
}

}  // namespace

void encode_result_segment(const std::filesystem::path& input, const std::filesystem::path& output,
                           std::uint32_t width, std::uint32_t height, std::uint32_t start,
                           std::uint32_t count) {
  if (!output.has_parent_path())
    throw not_aligned();
  // Created in the output's own folder, so that the final rename stays within one file system.
  auto temporary = TemporaryFile::create(output.parent_path(), ".mp4");
  if (!temporary)
    throw not_aligned();
  temporary->close();

  // A coarse seek to the whole second, then the trim drops the frames left over.
  const std::uint32_t skipped = start % kFramesPerSecond;
  // For start 50 and count 30 at 24 frames a second, the seek goes to second 2 and 2 frames are
  // left to skip, so the trim keeps frames 2 to 31. Padding comes before the trim so that held
  // frames can fill a short input. The sum is widened to 64 bits because skipped + count may
  // exceed 32.
  const std::string filter = "setpts=PTS-STARTPTS,fps=" + std::to_string(kFramesPerSecond) +
                             ",tpad=stop_mode=clone:stop=" + std::to_string(count) +
                             ",trim=start_frame=" + std::to_string(skipped) +
                             ":end_frame=" + std::to_string(std::uint64_t(skipped) + count) +
                             ",setpts=PTS-STARTPTS,scale=" + std::to_string(width) + ":" +
                             std::to_string(height) + ",setsar=1";
  media::Command command = media::local_video_command();
  // -ss stands before the input, which makes it a seek in the input rather than in the output.
  // -xerror makes ffmpeg stop on an error instead of carrying on with damaged frames.
  command.args({"-loglevel", "error", "-xerror", "-y", "-ss"})
      .arg(std::to_string(start / kFramesPerSecond))
      .input(input)
      .args({"-map", "0:V:0", "-an", "-vf"})
      .arg(filter)
      .args({"-c:v", "libx264", "-bf", "0", "-preset", "fast", "-crf", "16", "-pix_fmt", "yuv420p",
             "-threads", "4", "-movie_timescale", "24000"})
      .arg(temporary->path().string());
  if (!writes_frames(std::move(command), kEncodeTimeout, count))
    throw not_aligned();
  if (!temporary->replace(output))
    throw not_aligned();
}

}  // namespace kivo::replacement
