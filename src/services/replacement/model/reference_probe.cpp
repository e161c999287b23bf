/*
 * Reads a reference clip's size and packet timing from one FFmpeg run that copies packets without
 * decoding them. inspect_reference gets framecrc text back; first_reading picks the header values
 * out of it, and reference_timing holds the packet lines against the time base and the expected
 * length. A clip whose size reads but whose timing is wrong still gives a ReferenceVideo, with
 * exact_timing false. The size alone decides whether scale_for_mini adds a scale step.
 */
#include "services/replacement/model/reference_probe.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>
#include <vector>

#include "services/media/ffmpeg.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/ffmpeg/decimal.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/people/aspect.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kReferenceFps = 30;
constexpr std::size_t kMinPackets = 150;
// One below the 451 packets inspect_reference asks for, so a longer clip shows up as too long
// instead of being cut to a length that passes.
constexpr std::size_t kMaxPackets = 450;
constexpr auto kProbeTimeout = 20s;
constexpr std::uint64_t kMiniMinPixels = 409'600;
constexpr std::uint64_t kMiniMaxPixels = 927'408;
constexpr double kMiniTargetPixels = 921'600;

// The rest of the first line that begins with the prefix and reads; lines that do not are
// passed over.
template <class Read>
auto first_reading(std::string_view text, std::string_view prefix, Read read)
    -> decltype(read(std::string_view())) {
  for (const std::string_view line : text::lines(text)) {
    if (!line.starts_with(prefix))
      continue;
    // The reader returns an optional, so a line with the right prefix but an unreadable value does
    // not end the search.
    if (auto value = read(text::trim(line.substr(prefix.size()))))
      return value;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos)
    return std::nullopt;
  const auto width = read_unsigned(text.substr(0, x));
  const auto height = read_unsigned(text.substr(x + 1));
  // The range is checked before the casts, which would silently wrap a larger number.
  if (!width || !height || *width > UINT32_MAX || *height > UINT32_MAX)
    return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

std::optional<std::pair<std::int64_t, std::int64_t>> read_time_base(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const auto numerator = read_signed(text::trim(text.substr(0, slash)));
  const auto denominator = read_signed(text::trim(text.substr(slash + 1)));
  if (!numerator || !denominator)
    return std::nullopt;
  return std::pair{*numerator, *denominator};
}

// The length of one 30 fps frame in units of the time base N/D: D / (N × 30), when whole.
std::optional<std::int64_t> frame_length(std::int64_t numerator, std::int64_t denominator) {
  std::int64_t per_second = 0;
  if (__builtin_mul_overflow(numerator, kReferenceFps, &per_second))
    return std::nullopt;
  // With a time base of 1/15360, per_second is 30 and a frame is 512 units. With 1/1000, 1000
  // leaves a remainder of 10, so a frame has no whole length and the clip is refused.
  if (per_second < 1 || denominator < 1 || denominator % per_second != 0)
    return std::nullopt;
  return denominator / per_second;
}

// Presentation times of the packet lines, each of them one frame long; none when a line is not.
std::optional<std::vector<std::int64_t>> packet_times(std::string_view framecrc,
                                                      std::int64_t frame) {
  std::vector<std::int64_t> times;
  for (const std::string_view line : text::lines(framecrc)) {
    if (line.starts_with('#'))
      continue;
    std::vector<std::string_view> fields;
    for (const auto field : line | std::views::split(','))
      fields.emplace_back(field.begin(), field.end());
    // A packet line holds stream, decoding time, presentation time, duration, size and checksum;
    // one too short to reach the duration rejects the whole listing.
    if (fields.size() < 4)
      return std::nullopt;
    const auto pts = read_signed(text::trim(fields[2]));
    const auto duration = read_signed(text::trim(fields[3]));
    // An unreadable duration is an empty optional, which is unequal to any frame length, so it is
    // refused here too.
    if (!pts || duration != frame)
      return std::nullopt;
    times.push_back(*pts);
  }
  return times;
}

}  // namespace

bool ReferenceVideo::within_mini_size() const {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  return within_five_to_two(width, height) && pixels >= kMiniMinPixels && pixels <= kMiniMaxPixels;
}

void ReferenceVideo::scale_for_mini(std::string& filter) const {
  if (within_mini_size())
    return;
  const std::uint64_t long_side = std::max(width, height);
  const std::uint64_t short_side = std::min(width, height);
  // Both sides grow by one factor, so the area grows by its square. For 1280x960 the factor is
  // about 0.866: the short side 831.4 becomes 832, the long side 1108.5 becomes 1108, and 921,856
  // pixels result.
  const double grow = std::sqrt(kMiniTargetPixels / static_cast<double>(short_side * long_side));
  const auto scaled_short =
      2 * static_cast<std::uint64_t>(std::ceil(grow * static_cast<double>(short_side) / 2));
  const auto scaled_long =
      2 * static_cast<std::uint64_t>(std::floor(grow * static_cast<double>(long_side) / 2));
  const bool portrait = width < height;
  const std::uint64_t new_width = portrait ? scaled_short : scaled_long;
  const std::uint64_t new_height = portrait ? scaled_long : scaled_short;
  filter += ",scale=" + std::to_string(new_width) + ":" + std::to_string(new_height);
}

bool reference_timing(std::string_view framecrc, std::uint32_t source_frames) {
  const auto time_base = first_reading(framecrc, "#tb 0:", read_time_base);
  if (!time_base)
    return false;
  const auto frame = frame_length(time_base->first, time_base->second);
  if (!frame)
    return false;
  auto times = packet_times(framecrc, *frame);
  if (!times || times->size() < kMinPackets || times->size() > kMaxPackets)
    return false;
  // Adding the divisor less one rounds up: 121 source frames at 24 per second give 3653 / 24, so
  // 152, and 151 to 153 packets are accepted.
  const std::uint64_t expected =
      (static_cast<std::uint64_t>(source_frames) * kReferenceFps + kFramesPerSecond - 1) /
      kFramesPerSecond;
  const std::uint64_t count = times->size();
  if ((count > expected ? count - expected : expected - count) > 1)
    return false;
  // Copied packets come in decoding order, which differs from presentation order when frames are
  // reordered. Once sorted, the i-th time must be i frames exactly, so a gap, a duplicate or a
  // start other than zero fails.
  std::ranges::sort(*times);
  for (std::size_t i = 0; i < times->size(); ++i) {
    std::int64_t at = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(i), *frame, &at) || (*times)[i] != at)
      return false;
  }
  return true;
}

std::optional<ReferenceVideo> inspect_reference(const std::filesystem::path& clip,
                                                std::uint32_t source_frames) {
  media::Command command = media::local_video_command();
  // The capital V leaves out attached pictures such as cover art, and -xerror makes FFmpeg exit on
  // an error, which the exit code below then shows.
  command.args({"-loglevel", "error", "-xerror"})
      .input(clip)
      .args({"-map", "0:V:0", "-c:v", "copy", "-frames:v", "451", "-f", "framecrc", "pipe:1"});
  const RunOutcome outcome = ffmpeg_output(command, kProbeTimeout);
  if (outcome.exit_code != 0)
    return std::nullopt;
  const std::string framecrc = text::replace_invalid_utf8(outcome.stdout_data);
  const auto size = first_reading(framecrc, "#dimensions 0:", read_size);
  if (!size)
    return std::nullopt;
  return ReferenceVideo{size->first, size->second, reference_timing(framecrc, source_frames)};
}

bool has_reference_timing(const std::filesystem::path& clip, std::uint32_t source_frames) {
  const auto reference = inspect_reference(clip, source_frames);
  return reference && reference->exact_timing;
}

}  // namespace kivo::replacement
