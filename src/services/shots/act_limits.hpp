#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "services/video/planning/shots.hpp"

namespace kivo::shots {

// What the act limits count: a character, and whether it speaks with a voice of its own.
struct CharacterPair {
  std::string character_id;
  bool voiced = false;

  auto operator<=>(const CharacterPair&) const = default;
};

// The distinct pairs of the act of this shot (for a shot without act: its run of five act-less
// shots by number), read on the given connection so a transaction sees its own writes. Empty
// outside video projects. Throws AppError "读取本幕角色失败: …".
std::vector<CharacterPair> video_act_characters(db::Connection& conn, std::string_view project_id,
                                                std::string_view shot_id);

// Refuses a change that adds a character to an act beyond 2 voiced or 5 characters; an act
// already over a limit may keep or lose characters. The voice limit is checked first.
void validate_character_additions(std::span<const CharacterPair> before,
                                  std::span<const CharacterPair> after);

// One set of pairs per run of five act-less shots, over shots in plan order (acts first).
std::vector<std::vector<CharacterPair>> legacy_group_characters(
    std::span<const video::ShotWithImage> shots_in_plan_order);

}  // namespace kivo::shots
