#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "services/video/prompt/group.hpp"

namespace kivo::video {

// Voiced characters of one act; its references are limited by kMaxReferenceImages.
constexpr std::size_t kMaxVoicedCharactersPerAct = 2;

// Checks the limits over the whole act of the group's first shot (or over the group's own shots
// when that shot has no act). Throws AppError; the voice limit is checked first.
void validate_act_characters(std::span<const std::string> group_shot_ids,
                             std::span<const ShotWithImage> all_shots);

}  // namespace kivo::video
