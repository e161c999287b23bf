/*
 * Joins video segments into one film by running FFmpeg on a list file. concat_mp4s starts a stream
 * copy at once and probes the segments while it runs. Matching signatures let that copy finish;
 * otherwise it is stopped, each segment is re-encoded to a common target and the copies are joined
 * instead. If the stream copy exits with an error, one last run re-encodes whatever the list file
 * names. Both ways to success pass check_film, and JoinFiles clears the helper files when the
 * function is left.
 */
#include "services/media/concat.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "services/media/ffmpeg.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::media {
namespace {

constexpr std::size_t kMessageTailScalars = 200;
constexpr std::size_t kNoticeTailScalars = 400;
constexpr const char* kNormaliseTimedOut = "视频规格化超时，请检查视频分段后重试";
constexpr const char* kJoinTimedOut = "视频拼接超时，请检查视频分段后重试";

// A hung join is not tried again: the next run would hang the same way.
void throw_if_timed_out(const runtime::ChildResult& result) {
  // Callers test this before the exit code, so a run that was cut off ends the join instead of
  // reaching the re-encoding fallback.
  if (result.timed_out != runtime::ChildTimeout::kNone)
    throw AppError::error(kJoinTimedOut);
}

double read_rate(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be one number: "29.97" gives 29.97, while "1.2.3" stops after 1.2 and so
  // gives 30.
  if (ec != std::errc() || end != text.data() + text.size())
    return 30.0;
  return value;
}

void normalise(const std::filesystem::path& program, const std::filesystem::path& input,
               const Probed& probed, const NormaliseTarget& target,
               const std::filesystem::path& copy) {
  Command command(program);
  command.arg("-y").input(input);
  // The copies are joined by stream copy, so each needs one video and one audio stream. A silent
  // segment gets generated silence as input 1, hence the map of 1:a:0. That source has no end of
  // its own, and -shortest ends the output with the picture.
  if (probed.has_audio)
    command.args({"-map", "0:v:0", "-map", "0:a:0"});
  else
    command.args({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-map", "0:v:0", "-map",
                  "1:a:0", "-shortest"});
  command.arg("-vf").arg(normalise_filter(target));
  // Codec, pixel format, sample rate, channel count and time scale are fixed here, because the
  // join that follows copies the streams unchanged and needs them alike in all copies.
  command.args({"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-ar", "44100", "-ac", "2", "-video_track_timescale", "90000"});
  command.arg(copy.string());

  auto child = runtime::ChildProcess::spawn(command.child_options());
  if (!child)
    throw AppError::error("视频规格化启动失败: " + child.error().message());
  // A segment of unknown length counts as 0 seconds and gets the base limit alone.
  const runtime::ChildResult& result = child->wait_for(run_limit(probed.duration.value_or(0)));
  if (result.timed_out != runtime::ChildTimeout::kNone)
    throw AppError::error(kNormaliseTimedOut);
  if (result.exit_code != 0)
    throw AppError::error("视频规格化失败: " + tail(text::replace_invalid_utf8(result.stderr_data),
                                                    kMessageTailScalars));
}

std::filesystem::path absolute_or_as_given(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code form reports failure without a filesystem exception; the path then goes into
  // the list as it was given.
  auto absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute;
}

// Replaces the last extension, so film.mp4 gives film.concat.txt for the list and film.norm for
// the work folder. Both names hang on the output path alone.
std::filesystem::path beside(const std::filesystem::path& output, std::string_view extension) {
  auto path = output;
  path.replace_extension(extension);
  return path;
}

// The list file and the work folder go on every way out, so a failed join leaves only what
// the caller asked for.
class JoinFiles {
 public:
  JoinFiles(std::filesystem::path list_file, std::filesystem::path work_dir)
      : list_file_(std::move(list_file)), work_dir_(std::move(work_dir)) {}
  // Removal errors are ignored, since throwing from a destructor while an AppError unwinds would
  // end the process. The work folder goes only once normalising was marked, so a direct copy
  // leaves an existing folder of that name alone.
  ~JoinFiles() {
    std::error_code ignored;
    std::filesystem::remove(list_file_, ignored);
    if (normalising_)
      std::filesystem::remove_all(work_dir_, ignored);
  }
  // A copy would delete the files a second time, possibly while the join still reads them.
  JoinFiles(const JoinFiles&) = delete;
  JoinFiles& operator=(const JoinFiles&) = delete;

  const std::filesystem::path& list_file() const { return list_file_; }
  const std::filesystem::path& work_dir() const { return work_dir_; }
  void mark_normalising() { normalising_ = true; }

 private:
  std::filesystem::path list_file_;
  std::filesystem::path work_dir_;
  bool normalising_ = false;
};

// One line per file, absolute: the demuxer reads a relative name from the list file's folder,
// not from ours.
void write_list(const std::filesystem::path& list_file,
                const std::vector<std::filesystem::path>& joined) {
  std::string list;
  for (const auto& file : joined) {
    if (!list.empty())
      list += '\n';
    list += concat_line(absolute_or_as_given(file));
  }
  if (auto written = files::write_file(list_file, list); !written)
    throw AppError::error("写入拼接清单失败: " + written.error().message());
}

// A concat-demuxer join, killed when its handle is dropped before it ended.
std::expected<runtime::ChildProcess, std::error_code> start_concat(
    const std::filesystem::path& program, const std::filesystem::path& list_file,
    const std::vector<std::string>& output_args, const std::filesystem::path& output) {
  Command command(program);
  command.arg("-y").concat_input(list_file);
  // FFmpeg applies output options to the next output file, so they have to stand between the input
  // and the output path.
  for (const std::string& argument : output_args)
    command.arg(argument);
  command.arg(output.string());
  return runtime::ChildProcess::spawn(command.kill_on_drop().child_options());
}

// Only a film FFmpeg reads through is handed on: an exit status of 0 alone does not prove it.
void check_film(const std::filesystem::path& program, const std::filesystem::path& output,
                std::chrono::milliseconds limit) {
  // The signature is asked for as well, so a file that reads through without a recognisable video
  // stream is refused too.
  const std::optional<Probed> film = read_through(program, output, limit);
  if (!film || !film->signature)
    throw AppError::error("合成的视频无法读取，请检查磁盘空间后重试");
}

}  // namespace

// Comparing neighbours covers the whole list, as equality carries from one pair to the next. An
// input without a signature rules out the copy even when it is the only one. An empty list gives
// true, but concat_mp4s has refused that case before it asks.
bool can_copy_directly(const std::vector<Probed>& probes) {
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (!probes[i].signature)
      return false;
    if (i > 0 && !(*probes[i - 1].signature == *probes[i].signature))
      return false;
  }
  return true;
}

NormaliseTarget choose_target(const std::vector<Probed>& probes) {
  const Signature* largest = nullptr;
  for (const Probed& probed : probes) {
    if (!probed.signature)
      continue;
    // Widened before multiplying: 99999 by 99999 would overflow 32 bits.
    const auto area = [](const Signature& s) { return std::uint64_t{s.width} * s.height; };
    // The pointer refers into the caller's vector, not to a loop copy, so it stays valid after the
    // loop.
    if (!largest || area(*probed.signature) >= area(*largest))
      largest = &*probed.signature;
  }
  if (!largest)
    return {};
  // x264 takes 4:2:0 pictures of even sides only.
  const auto even = [](std::uint32_t side) { return side + side % 2; };
  // A largest input of 1279 by 719 at "29.97" gives a target of 1280 by 720 at 29.97. With no
  // readable input the struct's defaults were returned above.
  return {even(largest->width), even(largest->height), read_rate(largest->fps)};
}

// For 1280 by 720 at 30 this gives
// "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1:color=black,fps=30.000".
// Scaling fits the picture inside the box, padding fills the box up, and the negative offsets
// centre the picture.
std::string normalise_filter(const NormaliseTarget& target) {
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.3f", target.fps);
  const std::string size = std::to_string(target.width) + ":" + std::to_string(target.height);
  return "scale=" + size + ":force_original_aspect_ratio=decrease,pad=" + size +
         ":-1:-1:color=black,fps=" + rate;
}

std::string concat_line(const std::filesystem::path& file) {
  const std::string text = text::replace_invalid_utf8(file.native());
  std::string escaped;
  for (const char c : text) {
    if (c == '\'')
      escaped += "'\\''";
    else
      escaped += c;
  }
  return "file '" + escaped + "'";
}

// 12.3 seconds count as 13 and 100000 as 86400; zero, negative values and NaN fail the comparison
// and count as 0. The cast to an integer therefore stays in range, which C++ requires for a
// defined result.
std::chrono::milliseconds run_limit(double seconds) {
  const Settings::Ffmpeg& ffmpeg = settings().ffmpeg;
  // Lengths past a day are no length FFmpeg printed for a real segment.
  const double whole = seconds > 0 ? std::ceil(std::min(seconds, 86400.0)) : 0;
  return ffmpeg.join_base_limit +
         ffmpeg.join_limit_per_second * static_cast<std::chrono::milliseconds::rep>(whole);
}

double total_seconds(const std::vector<Probed>& probes) {
  double total = 0;
  for (const Probed& probed : probes)
    total += probed.duration.value_or(0);
  return total;
}

std::expected<runtime::ChildResult, std::error_code> run_concat(
    const std::filesystem::path& program, const std::filesystem::path& list_file,
    const std::vector<std::string>& output_args, const std::filesystem::path& output,
    std::chrono::milliseconds limit) {
  // An error here means only that the process did not start. A run that timed out or exited with a
  // failure comes back as a value, so callers check both.
  auto child = start_concat(program, list_file, output_args, output);
  if (!child)
    return std::unexpected(child.error());
  return child->wait_for(limit);
}

std::string concat_mp4s(const std::vector<std::filesystem::path>& inputs,
                        const std::filesystem::path& output) {
  if (inputs.empty())
    throw AppError::error("没有可拼接的视频分段");
  const auto program = ffmpeg_path();
  if (!files::is_existing_file(program))
    throw AppError::error("视频合成组件缺失，请重新安装应用");

  // Declared before direct_copy, so it is destroyed after it: on an early exit the copy's handle
  // is dropped before the list file it reads is removed.
  JoinFiles files(beside(output, "concat.txt"), beside(output, "norm"));
  write_list(files.list_file(), inputs);
  // The stream copy runs beside the probes: segments of one model share a signature, and then
  // the film is ready about when the probes answer. Otherwise it is stopped and thrown away.
  auto direct_copy = start_concat(program, files.list_file(), {"-c", "copy"}, output);
  // The answers stand in input order, one per input; the loop below pairs probes[i] with
  // inputs[i].
  const std::vector<Probed> probes = probe_all(program, inputs);
  const bool direct = can_copy_directly(probes);
  const std::chrono::milliseconds limit = run_limit(total_seconds(probes));

  std::expected<runtime::ChildResult, std::error_code> copied;
  // Whether the early copy could start at all matters only on this branch; the other one discards
  // it and starts a fresh run.
  if (direct) {
    if (direct_copy)
      copied = direct_copy->wait_for(limit);
    else
      copied = std::unexpected(direct_copy.error());
  } else {
    // Dropping the handle kills the copy; its partial film goes too.
    direct_copy = std::unexpected(std::make_error_code(std::errc::operation_canceled));
    std::error_code ignored;
    // This has to follow the stop above, because the later join writes to the same path.
    std::filesystem::remove(output, ignored);
    const NormaliseTarget target = choose_target(probes);
    // Marked before the folder is created, so that a creation that fails halfway is cleaned up
    // too.
    files.mark_normalising();
    std::error_code ec;
    std::filesystem::create_directories(files.work_dir(), ec);
    if (ec)
      throw AppError::error("创建规格化目录失败: " + ec.message());
    std::vector<std::filesystem::path> copies;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      char name[32];
      // Names come from the position, 0000.mp4 then 0001.mp4, so inputs with equal file names do
      // not collide.
      std::snprintf(name, sizeof name, "%04zu.mp4", i);
      copies.push_back(files.work_dir() / name);
      normalise(program, inputs[i], probes[i], target, copies.back());
    }
    // From here the list names the copies, so both this join and the fallback below read them
    // rather than the originals.
    write_list(files.list_file(), copies);
    copied = run_concat(program, files.list_file(), {"-c", "copy"}, output, limit);
  }

  if (!copied)
    throw AppError::error("视频拼接启动失败: " + copied.error().message());
  throw_if_timed_out(*copied);
  // An exit status of 0 settles the route: if check_film then rejects the film, the error goes to
  // the caller and no re-encoding is tried.
  if (copied->exit_code == 0) {
    check_film(program, output, limit);
    return std::string(direct ? kConcatCopy : kConcatNormalize);
  }
  std::fprintf(stderr, "ffmpeg concat -c copy 失败,降级重编码: %s\n",
               tail(text::replace_invalid_utf8(copied->stderr_data), kNoticeTailScalars).c_str());

  // The partial film of the failed copy is overwritten through -y. The limit applies afresh to
  // this run, so a whole join may take longer than one limit.
  auto encoded = run_concat(program, files.list_file(),
                            {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-c:a", "aac",
                             "-movflags", "+faststart"},
                            output, limit);
  if (!encoded)
    throw AppError::error("视频拼接启动失败: " + encoded.error().message());
  throw_if_timed_out(*encoded);
  if (encoded->exit_code != 0)
    throw AppError::error("视频拼接失败: " + tail(text::replace_invalid_utf8(encoded->stderr_data),
                                                  kMessageTailScalars));
  check_film(program, output, limit);
  return std::string(kConcatEncode);
}

}  // namespace kivo::media
