/*
 * Starts FFmpeg as a child process, waits for it and hands back its exit code and both streams; a
 * failed start and a time-out become errors here, a bad exit code does not. The frame check builds
 * on that: it adds the progress options, runs the command and compares the last reported frame
 * count with the expected one.
 */
#include "services/replacement/ffmpeg/runs.hpp"

#include <ranges>

#include "runtime/child_process.hpp"
#include "services/replacement/ffmpeg/decimal.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

// A limit the steady clock cannot reach from now is no limit at all.
bool within_clock_range(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  return timeout < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() -
                                                                         Clock::now());
}

}  // namespace

RunOutcome ffmpeg_output(const media::Command& command,
                         std::optional<std::chrono::milliseconds> timeout) {
  runtime::ChildOptions options = command.child_options();
  // A limit beyond the clock's range would overflow once added to the present moment, so it is
  // left unset.
  if (timeout && within_clock_range(*timeout))
    options.total_timeout = timeout;
  auto child = runtime::ChildProcess::spawn(options);
  if (!child)
    throw AppError::error("无法启动视频处理组件");
  runtime::ChildResult result = child->wait();
  if (result.timed_out != runtime::ChildTimeout::kNone)
    throw AppError::error("视频处理超时，请检查素材后重试");
  return {result.exit_code, std::move(result.stdout_data), std::move(result.stderr_data)};
}

std::optional<std::uint64_t> last_progress_frame(std::string_view progress) {
  const std::string text = text::replace_invalid_utf8(progress);
  // Searching from the end makes the first hit the latest record. The search stops there even when
  // its value is no number, so an older count is never reported in its place.
  for (const std::string_view line : text::lines(text) | std::views::reverse) {
    if (line.starts_with("frame="))
      return read_unsigned(text::trim(line.substr(6)));
  }
  return std::nullopt;
}

bool writes_frames(media::Command command, std::optional<std::chrono::milliseconds> timeout,
                   std::uint64_t expected) {
  command.args({"-nostats", "-progress", "pipe:1"});
  const RunOutcome outcome = ffmpeg_output(command, timeout);
  // A missing exit code or frame count is an empty optional, which equals no number, so both fail
  // the check even when 0 frames are expected.
  return outcome.exit_code == 0 && last_progress_frame(outcome.stdout_data) == expected;
}

}  // namespace kivo::replacement
