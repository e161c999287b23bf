/*
 * Runs the local model as a Python child process and turns its output lines into progress events
 * or an error for the user. run_worker takes the file paths from runtime(), builds the command and
 * reads until the output ends; each line is tried as progress first and otherwise goes to
 * remember_status. An output that ends normally proves nothing yet: the exit code, read
 * afterwards, decides between success and the remembered error text.
 */
#include "services/replacement/model/worker.hpp"

#include "runtime/child_process.hpp"
#include "services/media/ffmpeg.hpp"
#include "services/replacement/draft/json.hpp"
#include "services/replacement/model/runtime.hpp"
#include "services/replacement/model/runtime_install.hpp"
#include "support/error.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using runtime::LineRead;

AppError timed_out() {
  return AppError::error("本地处理超时，请重新尝试或选择更短的片段");
}

AppError interrupted() {
  return AppError::error("本地视频处理已中断");
}

// Any mode other than "render" gets the analyze limit, so a new mode needs its own case here.
std::chrono::milliseconds silence_limit(std::string_view mode) {
  return mode == "render" ? settings().replacement.render_silence_limit
                          : settings().replacement.analyze_silence_limit;
}

runtime::ChildOptions worker_command(const RuntimeFiles& files, std::string_view mode,
                                     const fs::path& folder) {
  runtime::ChildOptions options;
  options.program = (files.runtime_dir / kInterpreter).string();
  // -I keeps PYTHON* variables and the user's site-packages out of the interpreter, and -B stops
  // it writing .pyc files. The arguments after the script path are positional: mode, folder,
  // runtime folder, FFmpeg path.
  options.args = {"-I",
                  "-B",
                  "-X",
                  "utf8",
                  files.worker.string(),
                  std::string(mode),
                  folder.string(),
                  files.runtime_dir.string(),
                  media::ffmpeg_path().string()};
  options.working_dir = folder;
  options.environment = {{"OPENCV_FFMPEG_CAPTURE_OPTIONS", "threads;2"}, {"OMP_NUM_THREADS", "4"}};
  options.discard_stderr = true;
  // The worker's FFmpeg children share its process group, so they go with it.
  options.kill_on_drop = true;
  return options;
}

// A line that is not progress but JSON sets the remembered error from a text `error`, or clears
// it; anything else leaves it.
void remember_status(std::string_view line, std::optional<std::string>& error) {
  // A later status without a text error wipes an earlier one: after {"error":"x"} and then {},
  // run_worker falls back to its general message.
  const std::optional<json> status = parse_json(line);
  if (!status)
    return;
  const auto text = status->is_object() ? status->find("error") : status->end();
  if (status->is_object() && text != status->end() && text->is_string())
    error = text->get<std::string>();
  else
    error.reset();
}

}  // namespace

ojson Progress::to_json() const {
  return ojson{{"stage", stage}, {"frames", frames}, {"total", total}};
}

std::optional<Progress> progress_from_line(std::string_view line) {
  const std::optional<json> value = parse_json_strict(line);
  if (!value)
    return std::nullopt;
  try {
    const ObjectReader reader(*value, "progress");
    return Progress{reader.text("stage"), reader.u32("frames"), reader.u32("total")};
  } catch (const UnreadableRecord&) {
    return std::nullopt;
  }
}

void run_worker(runtime::Platform& platform, std::string_view mode, const fs::path& folder,
                const std::optional<std::string>& event) {
  const RuntimeFiles files = runtime(platform);
  auto child = runtime::ChildProcess::spawn(worker_command(files, mode, folder));
  if (!child)
    throw AppError::error("无法启动本地模型，请重新安装应用");
  const std::chrono::milliseconds limit = silence_limit(mode);
  std::optional<std::string> error;
  // The limit restarts with each read, so it bounds the gap between lines and not the whole run.
  for (LineRead read = child->read_line(limit); read.status != LineRead::Status::kEnd;
       read = child->read_line(limit)) {
    if (read.status == LineRead::Status::kTimedOut)
      throw timed_out();
    if (read.status == LineRead::Status::kFailed || read.status == LineRead::Status::kTooLong ||
        !text::is_valid_utf8(read.line))
      throw interrupted();
    if (auto progress = progress_from_line(read.line)) {
      if (event)
        platform.emit(*event, progress->to_json());
    } else {
      remember_status(read.line, error);
    }
  }
  // The output can end before the process does, so the exit gets a wait of its own. An error text
  // remembered from a worker that exits with 0 is dropped.
  const runtime::ChildResult& result = child->wait_for(limit);
  if (result.timed_out != runtime::ChildTimeout::kNone)
    throw timed_out();
  if (result.exit_code != 0)
    throw AppError::error(error.value_or("本地模型处理失败，请检查素材后重试"));
}

}  // namespace kivo::replacement
