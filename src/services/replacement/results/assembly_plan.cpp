/*
 * Turns the ordered entries of a film into text for ffmpeg, a concat list with one item per entry
 * and a sound graph with one cut per run of touching entries, so that picture and sound cover the
 * same frames.
 */
#include "services/replacement/results/assembly_plan.hpp"

#include "services/replacement/ffmpeg/frame_time.hpp"

namespace kivo::replacement {

std::string join_result_segments(const std::vector<JoinEntry>& entries) {
  std::string list;
  for (const JoinEntry& entry : entries)
    list +=
        "file " + entry.name + "\nduration " + seconds_of_frames(entry.end - entry.start) + "\n";
  return list;
}

std::vector<FrameRun> runs_of(const std::vector<JoinEntry>& entries) {
  std::vector<FrameRun> runs;
  for (const JoinEntry& entry : entries) {
    // Entries [0, 48), [48, 96) and [120, 168) give the runs [0, 96) and [120, 168).
    if (!runs.empty() && runs.back().end == entry.start)
      runs.back().end = entry.end;
    else
      runs.push_back({entry.start, entry.end});
  }
  return runs;
}

std::string run_sound_filter(const FrameRun& run) {
  // apad has no end of its own, so atrim has to follow it; asetpts then restarts the cut at zero,
  // as concat expects of each part.
  return "apad,atrim=start=" + seconds_of_frames(run.start) + ":end=" + seconds_of_frames(run.end) +
         ",asetpts=PTS-STARTPTS";
}

std::string sound_graph(const std::vector<FrameRun>& runs) {
  std::string graph;
  std::string labels;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string label = "[a" + std::to_string(i) + "]";
    // Input 1 of the command has to be the reference.
    graph += "[1:a:0]" + run_sound_filter(runs[i]) + label + ";";
    labels += label;
  }
  return graph + labels + "concat=n=" + std::to_string(runs.size()) + ":v=0:a=1[audio]";
}

}  // namespace kivo::replacement
