#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How an assembled film is laid out: its stretches in order and the sound cut to match.
namespace kivo::replacement {

// One stretch of the film: a file of the batch folder showing frames [start, end) of the
// reference.
struct JoinEntry {
  std::string name;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  bool operator==(const JoinEntry&) const = default;
};

// Consecutive entries, each starting where the one before ended; a left-out segment ends a run.
struct FrameRun {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  bool operator==(const FrameRun&) const = default;
};

// The concat list: "file {name}" and "duration {seconds}" lines for every entry.
std::string join_result_segments(const std::vector<JoinEntry>& entries);

std::vector<FrameRun> runs_of(const std::vector<JoinEntry>& entries);

// The reference's sound over one run, padded with silence so it never ends early.
std::string run_sound_filter(const FrameRun& run);

// The filter graph joining the sound of several runs into "[audio]".
std::string sound_graph(const std::vector<FrameRun>& runs);

}  // namespace kivo::replacement
