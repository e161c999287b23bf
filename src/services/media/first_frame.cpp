/*
 * Has FFmpeg write a single JPEG picture to its standard output and returns the captured bytes, so
 * no temporary file is needed. Failures become an AppError carrying the end of FFmpeg's error
 * text.
 */
#include "services/media/first_frame.hpp"

#include "services/media/ffmpeg.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::media {
namespace {

constexpr std::size_t kMessageTailScalars = 200;

}  // namespace

std::string extract_first_frame(const std::filesystem::path& video) {
  auto program = ffmpeg_path();
  if (!files::is_existing_file(program))
    throw AppError::error("视频合成组件缺失，请重新安装应用");

  Command command(std::move(program));
  // The format is named because "-", standard output, has no extension to infer it from.
  command.input(video).args({"-frames:v", "1", "-q:v", "3", "-f", "mjpeg", "-"});
  runtime::ChildOptions options = command.child_options();
  // The limit travels in the options, as wait() below takes none.
  options.total_timeout = settings().ffmpeg.cover_frame_timeout;

  auto child = runtime::ChildProcess::spawn(options);
  if (!child)
    throw AppError::error("截取封面启动失败: " + child.error().message());
  const runtime::ChildResult& result = child->wait();
  // Empty output is tested separately, since a run can succeed without having written a frame.
  if (!result.succeeded() || result.stdout_data.empty()) {
    throw AppError::error("截取封面失败: " + tail(text::replace_invalid_utf8(result.stderr_data),
                                                  kMessageTailScalars));
  }
  return result.stdout_data;
}

}  // namespace kivo::media
