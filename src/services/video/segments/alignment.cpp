/*
 * Carries stored segment rows over from an old group plan to a new one in two passes over a single
 * ordered read. The first pass links a row to the old group it covers, then to a new group with
 * the same shots, and claims that new number. Rows that find no such group wait in a list, and the
 * second pass makes them stale. The passes cannot be merged: a waiting row may keep its number
 * only once every surviving row has claimed its own.
 */
#include "services/video/segments/alignment.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "db/models/video_segment.hpp"
#include "db/or_app_error.hpp"

namespace kivo::video {
namespace {

using db::models::VideoSegment;

const GroupPlan* first_old_group(std::span<const GroupPlan> old_plan, const VideoSegment& segment) {
  const auto found = std::ranges::find_if(
      old_plan, [&](const GroupPlan& plan) { return segment_covers_plan(segment, plan); });
  return found == old_plan.end() ? nullptr : &*found;
}

// The id lists are compared in order, so a group with the same shots in another sequence does not
// match.
const GroupPlan* same_group_in(std::span<const GroupPlan> new_plan, const GroupPlan& old_group,
                               const std::optional<std::string>& moved_shot_id) {
  const auto found = std::ranges::find_if(new_plan, [&](const GroupPlan& plan) {
    return plan.shot_ids == old_group.shot_ids &&
           (!moved_shot_id ||
            std::ranges::find(plan.shot_ids, *moved_shot_id) == plan.shot_ids.end());
  });
  return found == new_plan.end() ? nullptr : &*found;
}

}  // namespace

void align_reordered_segments(db::Connection& tx, std::string_view project_id,
                              std::span<const GroupPlan> old_plan,
                              std::span<const GroupPlan> new_plan,
                              const std::optional<std::string>& moved_shot_id) {
  const auto segments = db::or_app_error("查询旧分段失败: ", [&] {
    return tx.query<VideoSegment>(
        "SELECT * FROM video_segments WHERE project_id = ? AND group_index >= 0 "
        "ORDER BY group_index, id",
        project_id);
  });

  // New group numbers already taken, shared by both passes so that no two rows of this read end on
  // the same number.
  std::set<std::int64_t> claimed;
  std::vector<const VideoSegment*> set_aside;
  for (const auto& segment : segments) {
    const GroupPlan* old_group = first_old_group(old_plan, segment);
    const GroupPlan* new_group =
        old_group ? same_group_in(new_plan, *old_group, moved_shot_id) : nullptr;
    // When two rows lead to the same new group, the first by group number, then id, gets it and
    // the other goes stale.
    if (!new_group || segment.status == "stale" || claimed.contains(new_group->group_index)) {
      set_aside.push_back(&segment);
      continue;
    }
    claimed.insert(new_group->group_index);
    // A segment made from its group's current prompt stays current; an outdated one stays so.
    const std::optional<std::string> hash = segment.prompt_hash == old_group->prompt_hash
                                                ? std::optional(new_group->prompt_hash)
                                                : segment.prompt_hash;
    if (segment.group_index != new_group->group_index || hash != segment.prompt_hash) {
      db::or_app_error("更新视频段号失败: ", [&] {
        tx.execute("UPDATE video_segments SET group_index = ?, prompt_hash = ? WHERE id = ?",
                   new_group->group_index, hash, segment.id);
      });
    }
  }

  // With three new groups, a set-aside row at 1 stays there if 1 is unclaimed, while one at 3 lies
  // past the plan and gets -1. Rows at -1 fall outside the query above, so later reorders leave
  // them alone.
  const auto groups = static_cast<std::int64_t>(new_plan.size());
  for (const VideoSegment* segment : set_aside) {
    std::int64_t group_index = -1;
    if (segment->group_index < groups && !claimed.contains(segment->group_index)) {
      group_index = segment->group_index;
      claimed.insert(group_index);
    }
    db::or_app_error("标记过期分段失败: ", [&] {
      tx.execute(
          "UPDATE video_segments SET group_index = ?, status = 'stale', error = NULL WHERE id = ?",
          group_index, segment->id);
    });
  }
}

}  // namespace kivo::video
