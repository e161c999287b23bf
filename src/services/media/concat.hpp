#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime/child_process.hpp"
#include "services/media/probe.hpp"

namespace kivo::media {

// How concat_mp4s produced its file.
inline constexpr std::string_view kConcatCopy = "concat_copy";
inline constexpr std::string_view kConcatNormalize = "concat_normalize";
inline constexpr std::string_view kConcatEncode = "concat_encode";

// Joins the MP4 files in order into output (overwritten): by stream copy when they share one
// signature, else after re-encoding each to a common size, rate and audio format; a failed
// stream copy is retried once re-encoding. Answers one of the labels above; throws AppError.
// Only the output stays behind. Two joins must not share an output path.
std::string concat_mp4s(const std::vector<std::filesystem::path>& inputs,
                        const std::filesystem::path& output);

// True when every input has a signature equal to the next one's: stream copy can join them.
bool can_copy_directly(const std::vector<Probed>& probes);

struct NormaliseTarget {
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  double fps = 30.0;

  bool operator==(const NormaliseTarget&) const = default;
};

// The largest picture among the readable inputs sets the size and rate; among equal areas the
// later input wins. An odd side is rounded up to even. A rate that does not read as a number
// gives 30.
NormaliseTarget choose_target(const std::vector<Probed>& probes);

// Scales each picture to fit, pads it onto black and resamples it to the target rate.
std::string normalise_filter(const NormaliseTarget& target);

// How long a run that reads this many seconds of video may take: the settings' base and time
// per second, each started second counted whole. Past the limit the run is killed.
std::chrono::milliseconds run_limit(double seconds);

// The seconds of all inputs; one whose length is unknown counts for none.
double total_seconds(const std::vector<Probed>& probes);

// One join through the concat demuxer, killed past the limit.
std::expected<runtime::ChildResult, std::error_code> run_concat(
    const std::filesystem::path& program, const std::filesystem::path& list_file,
    const std::vector<std::string>& output_args, const std::filesystem::path& output,
    std::chrono::milliseconds limit);

// The list file's line for one path, its single quotes escaped.
std::string concat_line(const std::filesystem::path& file);

}  // namespace kivo::media
