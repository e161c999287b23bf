/*
 * Decides whether a rendered depth reference may stay on disk. check_depth_reference measures the
 * file, puts it on trial, and then picks the check by clip length: exact packet timing for a clip
 * sent whole, a frame count for a longer one. Leaving by any throw after the trial begins deletes
 * the file.
 */
#include "services/replacement/model/render_checks.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "services/replacement/constants.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/model/reference_probe.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDepthFps = 30;
constexpr std::chrono::seconds kCheckSlack{30};

// The reference under test: removed when the test does not end in accept().
class DepthOnTrial {
 public:
  explicit DepthOnTrial(const fs::path& depth) : depth_(depth) {}
  ~DepthOnTrial() {
    std::error_code ignored;
    if (!accepted_)
      fs::remove(depth_, ignored);
  }
  DepthOnTrial(const DepthOnTrial&) = delete;
  DepthOnTrial& operator=(const DepthOnTrial&) = delete;

  void accept() { accepted_ = true; }

 private:
  // A reference to the caller's path, not a copy, so the path must outlive the trial.
  const fs::path& depth_;
  bool accepted_ = false;
};

std::uintmax_t file_size_following_links(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0)
    throw io_error({errno, std::generic_category()});
  return static_cast<std::uintmax_t>(info.st_size);
}

}  // namespace

std::uint64_t long_clip_depth_frames(std::uint32_t source_frames) {
  // The 64-bit kDepthFps widens the product, and adding half the divisor rounds to nearest: 362
  // frames give (10860 + 12) / 24 = 453, for an exact 452.5.
  return (source_frames * kDepthFps + kFramesPerSecond / 2) / kFramesPerSecond;
}

std::chrono::seconds long_clip_check_limit(std::uint32_t source_frames) {
  // Whole seconds only: 1000 source frames allow 41 + 30 = 71 seconds.
  return std::chrono::seconds(source_frames / kFramesPerSecond) + kCheckSlack;
}

media::Command long_clip_check_command(const fs::path& depth) {
  media::Command command = media::local_video_command();
  command.args({"-loglevel", "error", "-xerror"})
      .input(depth)
      .args({"-map", "0:V:0", "-c:v", "copy", "-f", "null", "-"});
  return command;
}

void check_depth_reference(const fs::path& depth, std::uint32_t source_frames) {
  // Read before the trial starts, so a file whose size cannot be read is not deleted.
  const std::uintmax_t size = file_size_following_links(depth);
  DepthOnTrial trial(depth);
  const bool whole_clip = source_frames <= kMaxSegmentFrames;
  if (size == 0 || (whole_clip && size > kMaxWholeClipDepthBytes))
    throw AppError::error("灰度参考视频过大，请尝试更短的片段");
  const bool passes = whole_clip ? has_reference_timing(depth, source_frames)
                                 : writes_frames(long_clip_check_command(depth),
                                                 long_clip_check_limit(source_frames),
                                                 long_clip_depth_frames(source_frames));
  if (!passes)
    throw AppError::error("灰度参考视频画面校验失败，请重新生成灰度预览");
  // Reached only when both the size and the picture check passed; until here the destructor would
  // remove the file.
  trial.accept();
}

}  // namespace kivo::replacement
