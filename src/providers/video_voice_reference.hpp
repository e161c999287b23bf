#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace kivo::video {

// One speaker of a shot's dialogue bound to one voice.
struct VideoVoiceReference {
  std::string speaker;
  std::string voice_id;
  // Position of the shot in the group, from 1.
  std::size_t shot = 1;
  // Position of the speaker's reference in the group reference list, from 1; none for the
  // narrator.
  std::optional<std::size_t> image_index;

  bool operator==(const VideoVoiceReference&) const = default;
};

// {"speaker", "voice_id", "shot", "image_index"} in this order; image_index left out when none.
ojson to_json(const VideoVoiceReference& voice);

}  // namespace kivo::video
