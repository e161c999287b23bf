#include "services/replacement/ffmpeg/log.hpp"

#include <re2/re2.h>

#include <charconv>
#include <string>

#include "support/text.hpp"

namespace kivo::replacement {
namespace {

constexpr std::string_view kDurationLine = "  Duration: ";

const RE2& duration_pattern() {
  static const RE2 pattern(R"(^  Duration: (\d+):(\d+):(\d+\.\d+))");
  return pattern;
}

// The language in parentheses is the only text of the file on this line; the MP4 family stores
// it as a three-letter code, too short to hold the rest of a line.
const RE2& audio_stream_pattern() {
  static const RE2 pattern(R"(^  Stream #\d+:\d+(?:\[0x[0-9a-f]+\])?(?:\([^)]*\))?: Audio: )");
  return pattern;
}

std::optional<double> read_double(const std::string& digits) {
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> duration_from_ffmpeg(std::string_view log) {
  for (const std::string_view line : text::lines(log)) {
    if (!line.starts_with(kDurationLine))
      continue;
    std::string hours, minutes, seconds;
    if (!RE2::PartialMatch(line, duration_pattern(), &hours, &minutes, &seconds))
      return std::nullopt;
    const auto h = read_double(hours);
    const auto m = read_double(minutes);
    const auto s = read_double(seconds);
    if (!h || !m || !s)
      return std::nullopt;
    return (*h * 3600 + *m * 60) + *s;
  }
  return std::nullopt;
}

bool reports_audio_stream(std::string_view log) {
  for (const std::string_view line : text::lines(log)) {
    if (RE2::PartialMatch(line, audio_stream_pattern()))
      return true;
  }
  return false;
}

}  // namespace kivo::replacement
