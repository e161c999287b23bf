#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/workspace.hpp"

// Bringing finished cloud tasks into the clip folder. Neither command writes the draft.
namespace kivo::replacement {

// The cloud login a fetch goes with; a refused login is renewed with the refresh token, inside
// the one command only.
struct CloudLogin {
  std::string token;
  std::optional<std::string> refresh_token;
};

// download_replacement_video: the single run's video with the reference's sound as
// "result.mp4", optionally cut or held to the reference's length in frames. A result the marker
// names for this task is kept as it is. Holds FILES throughout, the fetch included.
void download_replacement_video(const Workspace& workspace, const std::string& draft_id,
                                const std::string& task_id, bool match_source_duration,
                                const CloudLogin& login);

// cache_replacement_segment: one finished segment's video as its normalised piece in the batch
// folder, kept once it exists. FILES is let go during the fetch.
void cache_replacement_segment(const Workspace& workspace, const std::string& project_id,
                               const std::string& batch_id, std::uint64_t index,
                               const CloudLogin& login);

}  // namespace kivo::replacement
