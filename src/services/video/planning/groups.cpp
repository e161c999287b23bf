/*
 * Cuts a project's shots into the groups that each become one video segment, and checks stored
 * rows and page selections against those groups. Shots are gathered by act, the acts put in order
 * and each act cut into chunks; a chunk then becomes a plan with its prompt, hash and shot ids.
 * The same shots and style have to give the same plans, because plans are made again on each use
 * and compared with what was stored.
 */
#include "services/video/planning/groups.hpp"

#include <algorithm>

#include "services/video/prompt/group.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace kivo::video {

namespace {

constexpr std::string_view kContinued = "（续）";

// Consecutive shots of one group, with the act they belong to (none outside acts).
struct Chunk {
  std::vector<ShotWithImage> shots;
  std::optional<ActContext> act;
};

void cut_into_chunks(std::span<const ShotWithImage* const> shots,
                     const std::optional<std::string>& title,
                     std::optional<std::uint64_t> act_number, std::vector<Chunk>& out) {
  // Twelve shots become chunks of 5, 5 and 2; an empty list adds no chunk.
  for (std::size_t start = 0; start < shots.size(); start += kMaxShotsPerGroup) {
    Chunk chunk;
    const std::size_t end = std::min(start + kMaxShotsPerGroup, shots.size());
    for (std::size_t i = start; i < end; ++i)
      chunk.shots.push_back(*shots[i]);
    if (act_number) {
      std::optional<std::string> heading = title;
      // Later chunks of an act carry the mark after the title. An act without a title has no
      // heading on its first chunk and the bare mark on the others.
      if (start > 0)
        heading = title.value_or("") + std::string(kContinued);
      chunk.act = ActContext{.heading = std::move(heading), .act_number = *act_number};
    }
    out.push_back(std::move(chunk));
  }
}

struct Act {
  std::int64_t act_index;
  std::int32_t first_idx;
};

// Distinct act indexes in order of first appearance, then stably by their smallest idx.
std::vector<Act> acts_in_order(std::span<const ShotWithImage> shots) {
  std::vector<Act> acts;
  for (const ShotWithImage& shot : shots) {
    if (!shot.act_index)
      continue;
    auto it = std::ranges::find(acts, *shot.act_index, &Act::act_index);
    if (it == acts.end())
      acts.push_back({*shot.act_index, shot.idx});
    else
      it->first_idx = std::min(it->first_idx, shot.idx);
  }
  // If act 7 is met first with smallest idx 4, and act 2 later with smallest idx 1, act 2 comes
  // first. For equal idx the order of appearance stays.
  std::ranges::stable_sort(acts, {}, &Act::first_idx);
  return acts;
}

// The first title that is not blank, in shot order, names the whole act; the shots of one act may
// carry different titles or none.
std::optional<std::string> act_title(std::span<const ShotWithImage* const> act_shots) {
  for (const ShotWithImage* shot : act_shots) {
    if (shot->act_title && !text::is_blank(*shot->act_title))
      return shot->act_title;
  }
  return std::nullopt;
}

std::vector<Chunk> chunks_of(std::span<const ShotWithImage> shots) {
  std::vector<Chunk> chunks;
  // Pointers into the caller's shots; the chunks take copies later. These shots are not sorted, so
  // they keep the order they came in.
  std::vector<const ShotWithImage*> without_act;
  for (const ShotWithImage& shot : shots) {
    if (!shot.act_index)
      without_act.push_back(&shot);
  }
  const std::vector<Act> acts = acts_in_order(shots);
  // The act number is the act's place in the order, from 1, not its act_index: acts 2 and 7 become
  // numbers 1 and 2.
  for (std::size_t number = 0; number < acts.size(); ++number) {
    std::vector<const ShotWithImage*> act_shots;
    for (const ShotWithImage& shot : shots) {
      if (shot.act_index == acts[number].act_index)
        act_shots.push_back(&shot);
    }
    std::ranges::stable_sort(act_shots, {}, &ShotWithImage::idx);
    cut_into_chunks(act_shots, act_title(act_shots), number + 1, chunks);
  }
  // Shots without an act come after all acts, even when their idx is smaller.
  cut_into_chunks(without_act, std::nullopt, std::nullopt, chunks);
  return chunks;
}

}  // namespace

std::vector<GroupPlan> plan_groups(std::span<const ShotWithImage> shots,
                                   std::optional<std::string_view> style) {
  std::vector<GroupPlan> plans;
  for (Chunk& chunk : chunks_of(shots)) {
    GroupPlan plan;
    // Taken before the push, so the plans are numbered 0, 1, 2 across all acts. Adding or removing
    // a shot can therefore shift the index of later groups.
    plan.group_index = static_cast<std::int64_t>(plans.size());
    plan.prompt = build_group_prompt(chunk.shots, style, chunk.act);
    // The references go into the hash beside the prompt, so that a change in them can be noticed
    // even when the prompt text stays the same.
    plan.prompt_hash = prompt_hash(plan.prompt, group_references(chunk.shots));
    for (const ShotWithImage& shot : chunk.shots)
      plan.shot_ids.push_back(shot.shot_id);
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Returns a reference into the given plans, which the caller must keep alive while using it.
const GroupPlan& target_plan(std::span<const GroupPlan> plans, const SegmentTarget& target) {
  auto it = std::ranges::find_if(plans, [&](const GroupPlan& plan) {
    return plan.group_index == target.group_index && plan.shot_ids == target.shot_ids;
  });
  if (it == plans.end())
    throw AppError::error("分镜分组已变化或不存在，请刷新页面后重新选择分段");
  return *it;
}

bool segment_covers_plan(const db::models::VideoSegment& segment, const GroupPlan& plan) {
  if (segment.group_index != plan.group_index)
    return false;
  // Text that is not a JSON array, or an array of another length, counts as no match and does not
  // throw.
  const std::optional<json> ids = parse_json(segment.shot_ids);
  if (!ids || !ids->is_array() || ids->size() != plan.shot_ids.size())
    return false;
  for (std::size_t i = 0; i < plan.shot_ids.size(); ++i) {
    const json& id = (*ids)[i];
    // Compared place by place: ids a, b match a plan of a, b but not one of b, a. An entry that is
    // not a string never matches.
    if (!id.is_string() || id.get_ref<const std::string&>() != plan.shot_ids[i])
      return false;
  }
  return true;
}

}  // namespace kivo::video
