#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "providers/video_voice_reference.hpp"
#include "services/video/prompt/group.hpp"

namespace kivo::video {

// The voices of the speakers named in the group's dialogue lines ("名字：台词"), in shot order,
// then line order, without repeats. "旁白" takes the narrator voice when the project has one.
// Throws AppError when a speaker names several characters of one shot, one of them voiced, or
// when the voiced character is missing from the reference list.
std::vector<VideoVoiceReference> voice_references(std::span<const ShotWithImage> shots,
                                                  const GroupReferences& references,
                                                  std::optional<std::string_view> narrator_voice);

}  // namespace kivo::video
