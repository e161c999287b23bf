/*
 * Works out which characters share an act and refuses changes that take the act past its limits.
 * video_act_characters reads the pairs from the database, while legacy_group_characters derives
 * them from shots already in memory. A caller takes such a set before and after its change and
 * passes both to validate_character_additions, which throws if the change added something over a
 * limit.
 */
#include "services/shots/act_limits.hpp"

#include <algorithm>
#include <set>

#include "db/or_app_error.hpp"
#include "support/error.hpp"

namespace kivo::shots {
namespace {

// Divides the zero-based row numbers in the query and cuts the runs in legacy_group_characters:
// positions 0 to 4 form batch 0, positions 5 to 9 batch 1.
constexpr std::int64_t kShotsPerRun = 5;
constexpr std::size_t kMaxCharacters = 5;
constexpr std::size_t kMaxVoiced = 2;

// Numbers the project's shots within their act (the act-less ones form one act of their own)
// by number, then insertion order, and scopes the given shot's act, or its run of five.
constexpr std::string_view kActCharacters = R"(
WITH numbered AS (
  SELECT s.id, s.act_index,
         (ROW_NUMBER() OVER (PARTITION BY s.act_index ORDER BY s."index", s.rowid) - 1) / ?1
           AS batch
  FROM shots s JOIN projects p ON p.id = s.project_id
  WHERE s.project_id = ?2 AND p.type = 'video'
),
target AS (SELECT act_index, batch FROM numbered WHERE id = ?3)
SELECT DISTINCT sc.character_id AS character_id, c.voice_id IS NOT NULL AS voiced
FROM target
JOIN numbered n ON (target.act_index IS NOT NULL AND n.act_index = target.act_index)
                OR (target.act_index IS NULL AND n.act_index IS NULL AND n.batch = target.batch)
JOIN shot_characters sc ON sc.shot_id = n.id
JOIN characters c ON c.id = sc.character_id
)";

struct PairRow {
  static CharacterPair from_row(const db::Row& row) {
    return {row.text("character_id"), row.boolean("voiced")};
  }
};

std::string limit_message(std::size_t limit, std::string_view what) {
  return "本幕最多选择 " + std::to_string(limit) + std::string(what);
}

}  // namespace

std::vector<CharacterPair> video_act_characters(db::Connection& conn, std::string_view project_id,
                                                std::string_view shot_id) {
  return db::or_app_error("读取本幕角色失败: ", [&] {
    auto stmt = conn.prepare(kActCharacters);
    stmt.bind_all(kShotsPerRun, project_id, shot_id);
    std::vector<CharacterPair> pairs;
    while (stmt.step())
      pairs.push_back(PairRow::from_row(stmt.row()));
    return pairs;
  });
}

void validate_character_additions(std::span<const CharacterPair> before,
                                  std::span<const CharacterPair> after) {
  // Pairs compare by id and voice together, so a character that was unvoiced before and has a
  // voice now counts as a voiced addition.
  const std::set<CharacterPair> known(before.begin(), before.end());
  bool added_any = false;
  bool added_voiced = false;
  for (const auto& pair : after) {
    if (known.contains(pair))
      continue;
    added_any = true;
    added_voiced = added_voiced || pair.voiced;
  }
  // A total over the limit is not enough to refuse. Going from 7 unvoiced characters to 6 of the
  // same passes, but swapping one of 6 for a new one throws.
  const auto voiced = std::ranges::count_if(after, &CharacterPair::voiced);
  if (static_cast<std::size_t>(voiced) > kMaxVoiced && added_voiced)
    throw AppError(limit_message(kMaxVoiced, " 个已绑定音色的角色"), error_code::invalid_character);
  if (after.size() > kMaxCharacters && added_any)
    throw AppError(limit_message(kMaxCharacters, " 个角色"), error_code::invalid_character);
}

std::vector<std::vector<CharacterPair>> legacy_group_characters(
    std::span<const video::ShotWithImage> shots_in_plan_order) {
  const auto first_without_act = std::ranges::find_if(
      shots_in_plan_order, [](const video::ShotWithImage& shot) { return !shot.act_index; });
  std::vector<std::vector<CharacterPair>> runs;
  std::set<CharacterPair> run;
  std::int64_t in_run = 0;
  for (auto shot = first_without_act; shot != shots_in_plan_order.end(); ++shot) {
    for (const auto& reference : shot->references)
      run.insert({reference.character_id, reference.voice_id.has_value()});
    // Twelve act-less shots give runs of 5, 5 and 2; the last one is added after the loop.
    if (++in_run == kShotsPerRun) {
      runs.emplace_back(run.begin(), run.end());
      run.clear();
      in_run = 0;
    }
  }
  if (in_run > 0)
    runs.emplace_back(run.begin(), run.end());
  return runs;
}

}  // namespace kivo::shots
