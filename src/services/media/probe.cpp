#include "services/media/probe.hpp"

#include <re2/re2.h>

#include <charconv>
#include <vector>

#include "runtime/child_process.hpp"
#include "services/media/ffmpeg.hpp"
#include "support/text.hpp"

namespace kivo::media {
namespace {

struct Patterns {
  RE2 vcodec{R"(Video: (\w+))"};
  RE2 pix_fmt{R"(Video: \w+(?: \([^)]*\))*, ([^,]+),)"};
  RE2 dims{R"(, (\d{2,5})x(\d{2,5})[, \]\[])"};
  RE2 sar{R"(SAR (\d+:\d+))"};
  RE2 fps{R"(([\d.]+) fps)"};
  RE2 acodec{R"(Audio: (\w+))"};
  RE2 ahz{R"((\d+) Hz)"};
  RE2 ach{R"((mono|stereo|\d+ channels))"};
};

const Patterns& patterns() {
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
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// The first line holding the marker, without a trailing "\r".
std::optional<std::string_view> first_line_with(std::string_view text, std::string_view marker) {
  std::size_t start = 0;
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

std::optional<AudioSig> read_audio(std::string_view line) {
  const Patterns& re = patterns();
  auto codec = first_group(line, re.acodec);
  auto hz = first_group(line, re.ahz);
  auto channels = first_group(line, re.ach);
  if (!codec || !hz || !channels)
    return std::nullopt;
  return AudioSig{std::move(*codec), std::move(*hz), std::move(*channels)};
}

}  // namespace

Probed parse_probe(std::string_view stderr_text) {
  const Patterns& re = patterns();
  const auto video_line = first_line_with(stderr_text, ": Video:");
  const auto audio_line = first_line_with(stderr_text, ": Audio:");
  Probed probed{.signature = std::nullopt, .has_audio = audio_line.has_value()};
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
  Command command(program);
  command.arg("-hide_banner").input(media);
  auto child = runtime::ChildProcess::spawn(command.child_options());
  if (!child)
    return {};
  return parse_probe(text::replace_invalid_utf8(child->wait().stderr_data));
}

}  // namespace kivo::media
