/*
 * Counts the distinct bound ids and the voiced ones over the shots in scope, and throws when
 * either number exceeds its limit. validate_act_characters looks up the group's first shot,
 * in_scope uses it to pick the shots, and two sets do the counting.
 */
#include "services/video/prompt/limits.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "support/error.hpp"

namespace kivo::video {

namespace {

bool in_scope(const ShotWithImage& shot, std::span<const std::string> group_shot_ids,
              const ShotWithImage* first) {
  // When the first shot is in act 2, a shot without an act is left out, as an empty optional never
  // equals a set one.
  if (first && first->act_index)
    return shot.act_index == first->act_index;
  return std::ranges::find(group_shot_ids, shot.shot_id) != group_shot_ids.end();
}

}  // namespace

void validate_act_characters(std::span<const std::string> group_shot_ids,
                             std::span<const ShotWithImage> all_shots) {
  // Stays null for an empty group or an unknown first id; in_scope then goes by the id list alone,
  // so an empty group passes.
  const ShotWithImage* first = nullptr;
  if (!group_shot_ids.empty()) {
    auto it = std::ranges::find(all_shots, group_shot_ids.front(), &ShotWithImage::shot_id);
    if (it != all_shots.end())
      first = &*it;
  }

  std::set<std::string_view> characters;
  std::set<std::string_view> voiced;
  for (const ShotWithImage& shot : all_shots) {
    if (!in_scope(shot, group_shot_ids, first))
      continue;
    for (const CharacterReference& ref : shot.references) {
      // An id bound in four shots counts once, and products count as well as persons.
      characters.insert(ref.character_id);
      if (ref.voice_id)
        voiced.insert(ref.character_id);
    }
  }

  if (voiced.size() > kMaxVoicedCharactersPerAct) {
    throw AppError::video_provider_error("本幕最多选择 " +
                                         std::to_string(kMaxVoicedCharactersPerAct) +
                                         " 个已绑定音色的角色，请调整角色后重试");
  }
  if (characters.size() > kMaxReferenceImages) {
    throw AppError::video_provider_error("本幕最多支持 " + std::to_string(kMaxReferenceImages) +
                                         " 张人物与产品参考图，请调整绑定后重试");
  }
}

}  // namespace kivo::video
