#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/video/prompt.hpp"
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

// The voices of the speakers named in the group's dialogue lines ("名字：台词"), in shot order,
// then line order, without repeats. "旁白" takes the narrator voice when the project has one.
// Throws AppError when a speaker names several characters of one shot, one of them voiced, or
// when the voiced character is missing from the reference list.
std::vector<VideoVoiceReference> voice_references(std::span<const ShotWithImage> shots,
                                                  const GroupReferences& references,
                                                  std::optional<std::string_view> narrator_voice);

}  // namespace kivo::video
