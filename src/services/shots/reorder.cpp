/*
 * Changes the order of a project's shots in one of two ways, chosen by apply_shot_order.
 * reorder_shots takes the full list of ids and numbers them from 0. place_video_shot moves one
 * shot next to another, possibly into that shot's act, while holding the project's reorder guard.
 * Such a move plans the groups before and after, checks the character limits and passes both plans
 * to the segment alignment, all in one write transaction, so a refusal leaves the stored order as
 * it was.
 */
#include "services/shots/reorder.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "db/in_transaction.hpp"
#include "services/jobs/registry.hpp"
#include "services/project_base/lookup.hpp"
#include "services/shots/act_limits.hpp"
#include "services/video/planning/groups.hpp"
#include "services/video/planning/shots.hpp"
#include "services/video/segments/alignment.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::shots {
namespace {

using video::GroupPlan;
using video::ShotWithImage;

struct ShotId {
  std::string value;
  static ShotId from_row(const db::Row& row) { return {row.text("id")}; }
};

struct ProjectStyle {
  std::string type;
  std::optional<std::string> prompt;
  static ProjectStyle from_row(const db::Row& row) {
    return {row.text("type"), row.optional_text("prompt")};
  }
};

AppError order_mismatch(std::string message) {
  return {std::move(message), "order_mismatch"};
}

// With equal sizes, erasing each listed id once is enough to catch repeats and strangers: [a, a]
// against stored [a, b] fails at the second a, which is already gone.
bool is_permutation_of(const std::vector<std::string>& listed, const std::vector<ShotId>& stored) {
  if (listed.size() != stored.size())
    return false;
  std::set<std::string_view> remaining;
  for (const auto& id : stored)
    remaining.insert(id.value);
  for (const auto& id : listed) {
    if (remaining.erase(id) == 0)
      return false;
  }
  return true;
}

// The shots in plan order: group by group, each shot once.
std::vector<ShotWithImage> in_plan_order(const std::vector<ShotWithImage>& shots,
                                         std::span<const GroupPlan> plan) {
  std::vector<ShotWithImage> ordered;
  ordered.reserve(shots.size());
  std::set<std::string_view> taken;
  for (const auto& group : plan) {
    for (const auto& id : group.shot_ids) {
      if (!taken.insert(id).second)
        continue;
      // A planned id without a loaded shot is skipped. A loaded shot that no group names is left
      // out too, and a move that refers to it then fails in place_of.
      const auto shot = std::ranges::find(shots, id, &ShotWithImage::shot_id);
      if (shot != shots.end())
        ordered.push_back(*shot);
    }
  }
  return ordered;
}

std::size_t place_of(const std::vector<ShotWithImage>& ordered, std::string_view shot_id,
                     std::string_view message) {
  const auto found = std::ranges::find(ordered, shot_id, &ShotWithImage::shot_id);
  if (found == ordered.end())
    throw order_mismatch(std::string(message));
  return static_cast<std::size_t>(found - ordered.begin());
}

// The receiving act's title: its first shot in plan order whose title is not blank, untrimmed.
std::optional<std::string> act_title_of(const std::vector<ShotWithImage>& ordered,
                                        std::int64_t act_index) {
  for (const auto& shot : ordered) {
    if (shot.act_index == act_index && shot.act_title && !text::is_blank(*shot.act_title))
      return shot.act_title;
  }
  return std::nullopt;
}

// Runs are paired by position. A move can't turn a shot with an act into an act-less one, so the
// number of act-less shots stays the same or drops by one.
void check_act_less_runs(const std::vector<std::vector<CharacterPair>>& before,
                         const std::vector<std::vector<CharacterPair>>& after) {
  for (std::size_t run = 0; run < std::min(before.size(), after.size()); ++run)
    validate_character_additions(before[run], after[run]);
}

void renumber(db::Connection& conn, std::string_view project_id,
              std::vector<ShotWithImage>& ordered, std::string_view moved_id, bool act_changes) {
  db::or_app_error("移动镜头失败: ", [&] {
    auto stmt = conn.prepare(
        "UPDATE shots SET \"index\" = ?, act_index = ?, act_title = ? "
        "WHERE project_id = ? AND id = ?");
    std::int32_t counter = 0;
    for (auto& shot : ordered) {
      // Moving the shot at 3 in front of the one at 1 rewrites three rows, and 0 and 4 stay
      // untouched. The second condition is for a shot that changes act but not number, such as the
      // last shot of one act dropped before the first of the next.
      if (shot.idx != counter || (act_changes && shot.shot_id == moved_id)) {
        stmt.reset();
        stmt.bind_all(counter, shot.act_index, shot.act_title, project_id, shot.shot_id);
        while (stmt.step()) {
        }
      }
      // Kept in step with the stored number, because move_shot plans the new groups from this same
      // vector.
      shot.idx = counter++;
    }
  });
}

}  // namespace

std::vector<ShotOut> reorder_shots(const Workspace& workspace, std::string_view project_id,
                                   const std::vector<std::string>& shot_ids) {
  const db::Pool& pool = *workspace.pool;
  project_base::require_project(pool, project_id);
  const auto stored = db::or_app_error("查询分镜失败: ", [&] {
    return pool.query<ShotId>("SELECT id FROM shots WHERE project_id = ?", project_id);
  });
  // Only a complete list may renumber: a shot left out would keep its old number, which could then
  // match a new one.
  if (!is_permutation_of(shot_ids, stored))
    throw order_mismatch("分镜顺序与当前分镜不一致");

  db::in_transaction(pool, {.commit = "提交重排失败: "}, [&](db::Connection& conn) {
    db::or_app_error("重排分镜失败: ", [&] {
      auto stmt = conn.prepare(
          "UPDATE shots SET \"index\" = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') "
          "WHERE id = ?");
      std::int32_t counter = 0;
      for (const auto& id : shot_ids) {
        stmt.reset();
        stmt.bind_all(counter++, id);
        while (stmt.step()) {
        }
      }
    });
  });

  std::vector<ShotOut> out;
  out.reserve(shot_ids.size());
  // Read after the commit and in the listed order, which is now the number order.
  for (const auto& id : shot_ids)
    out.push_back(shot_to_out(pool, load_shot(pool, id)));
  return out;
}

namespace {

// Needs an open write transaction around it: the check of the receiving act runs after the rows
// are rewritten and relies on its exception to undo them.
void move_shot(db::Connection& conn, std::string_view project_id, const ShotPlacement& placement) {
  const auto project = db::or_app_error("查询项目失败: ", [&] {
    return conn.query_one<ProjectStyle>(
        "SELECT p.type, s.prompt FROM projects p LEFT JOIN styles s ON s.id = p.style_id "
        "WHERE p.id = ?",
        project_id);
  });
  if (!project)
    throw AppError::not_found("项目不存在");
  if (project->type != "video")
    throw AppError::error("仅视频项目可以移动镜头到另一幕");
  // A view into project, which therefore has to live as long as the style is used. The LEFT JOIN
  // keeps a project without a style, with no prompt.
  const std::optional<std::string_view> style =
      project->prompt ? std::optional<std::string_view>(*project->prompt) : std::nullopt;

  const auto shots = video::load_shots_with_images_in(conn, project_id);
  const auto old_plan = video::plan_groups(shots, style);
  std::vector<ShotWithImage> ordered = in_plan_order(shots, old_plan);

  const std::size_t from = place_of(ordered, placement.shot_id, "镜头已变化，请刷新后再移动");
  const std::size_t to =
      place_of(ordered, placement.target_shot_id, "目标镜头已变化，请刷新后再移动");
  if (from == to)
    return;

  const auto moved_act = ordered[from].act_index;
  const auto target_act = ordered[to].act_index;
  if (moved_act && !target_act)
    throw AppError::error("请将镜头拖到有幕号的卡片上");
  // An act-less shot dropped on an act joins it, and a shot from another act changes over. Within
  // one act, or among act-less shots, only the order changes.
  const bool act_changes = target_act && moved_act != target_act;

  // Must be read before renumber writes. Both readings go by the target shot, which stays in its
  // act, so they describe the same act before and after.
  std::vector<CharacterPair> act_before;
  if (act_changes)
    act_before = video_act_characters(conn, project_id, placement.target_shot_id);
  // Taking an act-less shot from its place shifts later ones across the borders of five, even when
  // it joins an act, so the runs are compared in either case.
  std::optional<std::vector<std::vector<CharacterPair>>> runs_before;
  if (!moved_act)
    runs_before = legacy_group_characters(ordered);

  ShotWithImage moved = std::move(ordered[from]);
  ordered.erase(ordered.begin() + static_cast<std::ptrdiff_t>(from));
  if (act_changes) {
    moved.act_index = target_act;
    // The moved shot is already out of the vector, so the title comes from the shots that were in
    // the act before.
    moved.act_title = act_title_of(ordered, *target_act);
  }
  // Removing the shot shifts later places down by one. In A B C D, moving A (0) after C (2) gives
  // 1 + 1 = 2, so B C A D; moving D (3) before B (1) gives 1, so A D B C.
  const std::size_t at = (from < to ? to - 1 : to) + (placement.after ? 1 : 0);
  ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));

  // Works on the vector alone, so a refusal here comes before any row is written.
  if (runs_before)
    check_act_less_runs(*runs_before, legacy_group_characters(ordered));

  renumber(conn, project_id, ordered, placement.shot_id, act_changes);

  if (act_changes) {
    // Runs on the same connection as renumber and so sees the act just written for the moved shot.
    validate_character_additions(act_before,
                                 video_act_characters(conn, project_id, placement.target_shot_id));
  }

  // The vector already carries the new order, act, title and numbers, so the shots needn't be
  // loaded again.
  const auto new_plan = video::plan_groups(ordered, style);
  video::align_reordered_segments(
      conn, project_id, old_plan, new_plan,
      act_changes ? std::optional<std::string>(placement.shot_id) : std::nullopt);
}

}  // namespace

void move_shot_in_transaction(db::Connection& conn, std::string_view project_id,
                              const ShotPlacement& placement) {
  db::in_write_transaction(conn, {.commit = "提交排序失败: "},
                           [&](db::Connection& open) { move_shot(open, project_id, placement); });
}

std::vector<ShotOut> place_video_shot(const Workspace& workspace, std::string_view project_id,
                                      const ShotPlacement& placement) {
  const db::Pool& pool = *workspace.pool;
  // Held until the function returns, so it covers the listing as well as the move.
  const jobs::ShotReorderGuard guard = jobs::try_lock_shot_reorder(project_id);
  // The connection is a temporary that is released at the end of this statement, before list_shots
  // acquires one of its own.
  move_shot_in_transaction(*db::acquire(pool, db::kBeginFailed), project_id, placement);
  return list_shots(pool, project_id);
}

std::vector<ShotOut> apply_shot_order(const Workspace& workspace, std::string_view project_id,
                                      const ShotOrder& order) {
  // A placement takes precedence; shot_ids is not looked at then.
  if (order.placement)
    return place_video_shot(workspace, project_id, *order.placement);
  return reorder_shots(workspace, project_id, order.shot_ids);
}

}  // namespace kivo::shots
