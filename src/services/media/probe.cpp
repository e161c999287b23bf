/*
 * Learns what a media file holds by running FFmpeg and reading the text it prints to standard
 * error. parse_probe turns the text for one file into a Probed, using patterns compiled once.
 * probe_all puts many files into one run, splits the text per input and falls back to a single
 * probe for a file that stopped a batch. read_through instead reads a whole file, to show that it
 * can be read to its end. Failure is reported by empty answers, not by exceptions raised here.
 */
#include "services/media/probe.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <span>
#include <vector>

#include "runtime/child_process.hpp"
#include "services/media/ffmpeg.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::media {
namespace {

struct Patterns {
  RE2 vcodec{R"(Video: (\w+))"};
  // Bracketed notes after the codec are skipped: "Video: h264 (High), yuv420p, 1280x720" gives
  // "yuv420p".
  RE2 pix_fmt{R"(Video: \w+(?: \([^)]*\))*, ([^,]+),)"};
  // The comma in front and at least two digits before the "x" keep a codec tag such as 0x31637661
  // from being read as a size.
  RE2 dims{R"(, (\d{2,5})x(\d{2,5})[, \]\[])"};
  RE2 sar{R"(SAR (\d+:\d+))"};
  RE2 fps{R"(([\d.]+) fps)"};
  RE2 acodec{R"(Audio: (\w+))"};
  RE2 ahz{R"((\d+) Hz)"};
  RE2 ach{R"((mono|stereo|\d+ channels))"};
  // Multi-line mode lets ^ match at each line start, and exactly two spaces are wanted there, so
  // text indented deeper does not match. "Duration: N/A" does not match either and leaves the
  // length unknown.
  RE2 duration{R"((?m)^  Duration: (\d+):(\d{2}):(\d{2}(?:\.\d+)?))"};
};

const Patterns& patterns() {
  // A local static is built on first use, once even with several threads, so the expressions are
  // not compiled for each file.
  static const Patterns compiled;
  return compiled;
}

std::optional<std::string> first_group(std::string_view line, const RE2& pattern) {
  std::string group;
  if (!RE2::PartialMatch(line, pattern, &group))
    return std::nullopt;
  return group;
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Leftover characters or a value beyond 32 bits give none rather than a shortened number.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// The first line holding the marker, without a trailing "\r".
std::optional<std::string_view> first_line_with(std::string_view text, std::string_view marker) {
  std::size_t start = 0;
  // The last line may lack a newline: find then gives npos, which min turns into the text's size,
  // and the next start lies past the end and stops the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.find(marker) != std::string_view::npos)
      return line;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<double> read_duration(std::string_view text) {
  std::string hours, minutes, seconds;
  if (!RE2::PartialMatch(text, patterns().duration, &hours, &minutes, &seconds))
    return std::nullopt;
  double h = 0, m = 0, s = 0;
  for (auto [digits, value] : {std::pair{&hours, &h}, {&minutes, &m}, {&seconds, &s}}) {
    const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), *value);
    if (ec != std::errc())
      return std::nullopt;
  }
  // "00:01:02.50" gives 0 * 3600 + 1 * 60 + 2.5, so 62.5 seconds.
  return h * 3600 + m * 60 + s;
}

// The run's standard error; none when it outlasted the probe limit.
std::optional<std::string> probe_output(runtime::ChildProcess& child) {
  // The exit status is not consulted, because FFmpeg ends with an error when it is given inputs
  // but no output, after printing what is wanted here.
  const runtime::ChildResult& result = child.wait_for(settings().ffmpeg.probe_limit);
  if (result.timed_out != runtime::ChildTimeout::kNone)
    return std::nullopt;
  return text::replace_invalid_utf8(result.stderr_data);
}

std::optional<AudioSig> read_audio(std::string_view line) {
  const Patterns& re = patterns();
  auto codec = first_group(line, re.acodec);
  auto hz = first_group(line, re.ahz);
  auto channels = first_group(line, re.ach);
  // All three parts or none: a half-read audio line gives no audio signature, while parse_probe
  // still sets has_audio from the line's presence.
  if (!codec || !hz || !channels)
    return std::nullopt;
  return AudioSig{std::move(*codec), std::move(*hz), std::move(*channels)};
}

// Files per run: a run costs about as much as starting FFmpeg, whatever the count, while every
// open file holds its demuxer and decoders until the run ends.
constexpr std::size_t kFilesPerRun = 16;

// What FFmpeg printed for each input, in order: from one "Input #" line to the next. What
// comes before the first belongs to the first, as it would in a run of its own.
std::vector<std::string_view> input_sections(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    // Tested at line starts only, so the same words in the middle of a line do not open a section.
    if (text.substr(at).starts_with("Input #"))
      starts.push_back(at);
    const std::size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  std::vector<std::string_view> sections;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t begin = i == 0 ? 0 : starts[i];
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    sections.push_back(text.substr(begin, end - begin));
  }
  // Text without such a line gives no sections, which probe_all takes as the first file having
  // failed to open.
  return sections;
}

std::expected<runtime::ChildProcess, std::error_code> start_probe(
    const std::filesystem::path& program, std::span<const std::filesystem::path> media) {
  Command command(program);
  // No output is named, so FFmpeg opens the inputs in order, describes them and stops.
  command.arg("-hide_banner");
  for (const auto& file : media)
    command.input(file);
  return runtime::ChildProcess::spawn(command.child_options());
}

// Probes a batch from one run; the answers cover the files FFmpeg opened before it stopped.
// None when the run hung.
std::optional<std::vector<Probed>> probe_batch(runtime::ChildProcess& child, std::size_t count) {
  const std::optional<std::string> text = probe_output(child);
  if (!text)
    return std::nullopt;
  std::vector<Probed> probed;
  for (std::string_view section : input_sections(*text)) {
    // Keeps the answers within the batch, since probe_all uses their count to find its place in
    // the file list.
    if (probed.size() == count)
      break;
    probed.push_back(parse_probe(section));
  }
  return probed;
}

}  // namespace

// Length and audio presence are filled in first and survive each early return below. The signature
// is set only when size, codec, pixel format and rate were all read, so a missing one means the
// file cannot be compared, not that nothing is known about it.
Probed parse_probe(std::string_view stderr_text) {
  const Patterns& re = patterns();
  const auto video_line = first_line_with(stderr_text, ": Video:");
  const auto audio_line = first_line_with(stderr_text, ": Audio:");
  Probed probed{.signature = std::nullopt,
                .has_audio = audio_line.has_value(),
                .duration = read_duration(stderr_text)};
  if (!video_line)
    return probed;

  std::string width_text, height_text;
  if (!RE2::PartialMatch(*video_line, re.dims, &width_text, &height_text))
    return probed;
  std::optional<AudioSig> audio = audio_line ? read_audio(*audio_line) : std::nullopt;
  auto vcodec = first_group(*video_line, re.vcodec);
  if (!vcodec)
    return probed;
  const auto width = parse_u32(width_text);
  const auto height = parse_u32(height_text);
  if (!width || !height)
    return probed;
  auto pix_fmt = first_group(*video_line, re.pix_fmt);
  if (!pix_fmt)
    return probed;
  auto fps = first_group(*video_line, re.fps);
  if (!fps)
    return probed;
  // A line without a sample aspect ratio counts as 1:1. The rate stays as printed text;
  // choose_target converts it when a number is needed.
  probed.signature = Signature{.vcodec = std::move(*vcodec),
                               .pix_fmt = std::move(*pix_fmt),
                               .fps = std::move(*fps),
                               .sar = first_group(*video_line, re.sar).value_or("1:1"),
                               .audio = std::move(audio),
                               .width = *width,
                               .height = *height};
  return probed;
}

Probed probe(const std::filesystem::path& program, const std::filesystem::path& media) {
  auto child = start_probe(program, std::span(&media, 1));
  if (!child)
    return {};
  const std::optional<std::string> text = probe_output(*child);
  // A run that did not start and one that hung both give an empty Probed: no signature, no audio,
  // no length.
  return text ? parse_probe(*text) : Probed{};
}

std::optional<Probed> read_through(const std::filesystem::path& program,
                                   const std::filesystem::path& media,
                                   std::chrono::milliseconds limit) {
  Command command(program);
  // Mapping all streams and copying them to the null format reads the packets through without
  // decoding or writing a file. -xerror makes FFmpeg exit on an error it might otherwise pass
  // over, so the status tested below reflects it.
  command.args({"-hide_banner", "-xerror"})
      .input(media)
      .args({"-map", "0", "-c", "copy", "-f", "null", "-"});
  auto child = runtime::ChildProcess::spawn(command.child_options());
  if (!child)
    return std::nullopt;
  const runtime::ChildResult& result = child->wait_for(limit);
  if (!result.succeeded())
    return std::nullopt;
  // FFmpeg describes the input before the output, so taking the first matching lines describes the
  // file itself.
  return parse_probe(text::replace_invalid_utf8(result.stderr_data));
}

std::vector<Probed> probe_all(const std::filesystem::path& program,
                              const std::vector<std::filesystem::path>& media) {
  std::vector<Probed> probed;
  probed.reserve(media.size());
  // Each pass adds at least one answer or leaves the loop, so it ends. With 40 readable files the
  // runs take 16, 16 and 8.
  while (probed.size() < media.size()) {
    const std::span rest = std::span(media).subspan(probed.size());
    const std::span batch = rest.first(std::min(rest.size(), kFilesPerRun));
    auto child = start_probe(program, batch);
    if (!child) {
      // The remaining files get empty answers, which keeps one entry per file for callers that
      // index by position.
      probed.resize(media.size());
      break;
    }
    const auto answers = probe_batch(*child, batch.size());
    // A run that hangs on these files would hang again on each of them.
    if (!answers) {
      probed.resize(media.size());
      break;
    }
    probed.insert(probed.end(), answers->begin(), answers->end());
    // FFmpeg stops at an input it cannot open, so the first file without an answer is the likely
    // cause and is probed alone. If a first batch of 16 gives 5 answers, the file at index 5 gets
    // its own run and the next batch starts at index 6.
    if (answers->size() < batch.size())
      probed.push_back(probe(program, media[probed.size()]));
  }
  return probed;
}

}  // namespace kivo::media
