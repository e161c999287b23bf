/*
 * Builds FFmpeg command lines, finds the program to run and shortens its output for messages. A
 * Command collects arguments in call order, which is the order FFmpeg reads them in, and
 * child_options hands them to the process launcher. Callers get the program from ffmpeg_path,
 * which feeds the environment and the executable's folder into choose_ffmpeg.
 */
#include "services/media/ffmpeg.hpp"

#include <cstdlib>
#include <system_error>

#include "support/error.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::media {
namespace {

constexpr std::string_view kProgramName = "ffmpeg";

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // On Linux this link points to the running executable; if it cannot be read, the bundled program
  // is simply not considered.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !executable.has_parent_path())
    return std::nullopt;
  return executable.parent_path();
}

}  // namespace

void Command::add_input(const std::filesystem::path& file, std::string_view formats) {
  // The entry equal to the default format list is swapped for the caller's formats, and the option
  // name before it stays in place. A plain input passes the default itself, so nothing changes.
  for (const std::string_view option : kInputSafetyOptions)
    arguments_.emplace_back(option == kAllowedInputFormats ? formats : option);
  arguments_.emplace_back("-i");
  arguments_.push_back(file.string());
}

Command& Command::input(const std::filesystem::path& file) {
  add_input(file, kAllowedInputFormats);
  return *this;
}

Command& Command::concat_input(const std::filesystem::path& list_file) {
  // The demuxer must be named before its input. It refuses absolute paths unless -safe is 0, and
  // the join lists hold absolute paths.
  args({"-f", "concat", "-safe", "0"});
  add_input(list_file, "concat," + std::string(kAllowedInputFormats));
  return *this;
}

Command& Command::arg(std::string value) {
  arguments_.push_back(std::move(value));
  return *this;
}

Command& Command::args(std::initializer_list<std::string_view> values) {
  for (const std::string_view value : values)
    arguments_.emplace_back(value);
  return *this;
}

Command& Command::kill_on_drop() {
  kill_on_drop_ = true;
  return *this;
}

runtime::ChildOptions Command::child_options() const {
  runtime::ChildOptions options;
  options.program = program_.string();
  options.args = arguments_;
  options.kill_on_drop = kill_on_drop_;
  return options;
}

std::filesystem::path choose_ffmpeg(std::optional<std::string_view> env_value,
                                    const std::optional<std::filesystem::path>& executable_dir) {
  // A value that names no file falls through to the next choice instead of failing.
  if (env_value && text::is_valid_utf8(*env_value) && files::is_existing_file(*env_value))
    return std::filesystem::path(*env_value);
  if (executable_dir) {
    auto beside = *executable_dir / kProgramName;
    if (files::is_existing_file(beside))
      return beside;
  }
  // On Linux the program uses the system's FFmpeg, whatever the build type.
  return settings().ffmpeg.system_program;
}

std::filesystem::path ffmpeg_path() {
  const char* env_value = std::getenv("FFMPEG_PATH");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  return choose_ffmpeg(env_value ? std::optional<std::string_view>(env_value) : std::nullopt,
                       executable_dir());
}

Command local_video_command() {
  auto program = ffmpeg_path();
  if (!files::is_existing_file(program))
    throw AppError::error("视频处理组件缺失，请重新安装应用");
  Command command(std::move(program));
  command.args({"-hide_banner", "-nostdin"}).kill_on_drop();
  return command;
}

std::string tail(std::string_view text, std::size_t max_scalars) {
  const std::size_t count = text::scalar_count(text);
  std::size_t start = 0;
  // With 500 characters and a limit of 200, the first 300 are skipped one by one, so the cut falls
  // between characters rather than inside one. Testing count first also keeps the unsigned
  // subtraction from wrapping on short text.
  for (std::size_t skipped = 0; count > max_scalars && skipped < count - max_scalars; ++skipped)
    text::next_scalar(text, start);
  return std::string(text::trim(text.substr(start)));
}

}  // namespace kivo::media
