/*
 * Gathers the state a rewrite starts from, which apply later compares with the database. prepare
 * checks the project, finds the requested group among freshly computed plans and confirms its
 * refusal, then widens from the group to the act that holds it. apply calls structure, images_for
 * and bindings_for again on the current rows, so both sides of its comparison are built the same
 * way.
 */
#include "services/video/rewrite/snapshot.hpp"

#include <algorithm>

#include "db/or_app_error.hpp"
#include "services/video/rewrite/gate.hpp"
#include "support/error.hpp"

namespace kivo::video::rewrite {
namespace {

using db::models::Shot;
using db::models::ShotImage;

bool contains(std::span<const std::string> ids, const std::string& id) {
  return std::ranges::find(ids, id) != ids.end();
}

// No value means that the project does not exist, an empty string that its type is NULL; prepare
// refuses both.
std::optional<std::string> project_type(db::Connection& conn, const std::string& project_id) {
  return db::or_app_error(db::message_only("读取项目失败"), [&]() -> std::optional<std::string> {
    auto stmt = conn.prepare("SELECT type FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    if (!stmt.step())
      return std::nullopt;
    return stmt.row().optional_text_at(0).value_or("");
  });
}

// The act of the group's first shot; without an act, the group's own shots.
std::vector<Shot> act_of(const std::vector<Shot>& shots, const GroupPlan& plan,
                         const std::vector<std::string>& shot_ids) {
  // The plan must come from these same shots and hold at least one id, as the result is used
  // without a check.
  const auto first = std::ranges::find(shots, plan.shot_ids.front(), &Shot::id);
  std::vector<Shot> act;
  for (const auto& shot : shots) {
    // If the group holds two shots of an act of six, all six are returned. Without an act index
    // only the group's own shots qualify, since comparing unset indexes would join every shot that
    // has no act.
    const bool in_act =
        first->act_index ? shot.act_index == first->act_index : contains(shot_ids, shot.id);
    if (in_act)
      act.push_back(shot);
  }
  return act;
}

// An act can spread over several groups: one whose shots lie in groups 1 and 2 gives both, in plan
// order. The job is registered with all of them.
std::vector<std::int64_t> groups_holding(const std::vector<GroupPlan>& all_plans,
                                         const std::vector<Shot>& act) {
  std::vector<std::int64_t> groups;
  for (const auto& plan : all_plans) {
    if (std::ranges::any_of(act,
                            [&](const Shot& shot) { return contains(plan.shot_ids, shot.id); }))
      groups.push_back(plan.group_index);
  }
  return groups;
}

}  // namespace

// Only the fields copied here reach plan_groups; other members of an entry keep their defaults.
std::vector<GroupPlan> plans(std::span<const Shot> shots) {
  std::vector<ShotWithImage> planned;
  planned.reserve(shots.size());
  for (const auto& shot : shots) {
    ShotWithImage entry;
    entry.shot_id = shot.id;
    entry.idx = shot.index;
    entry.act_index = shot.act_index;
    entry.act_title = shot.act_title;
    entry.act_scene = shot.act_scene;
    entry.act_mood = shot.act_mood;
    entry.content = shot.content;
    entry.shot_size = shot.shot_size;
    entry.camera = shot.camera;
    entry.audio = shot.audio;
    planned.push_back(std::move(entry));
  }
  return plan_groups(planned, std::nullopt);
}

// Holds places but no texts, so an edit to a shot's wording leaves it equal, while inserting,
// removing or moving a shot changes it.
std::vector<ShotPlace> structure(std::span<const Shot> shots) {
  std::vector<ShotPlace> places;
  places.reserve(shots.size());
  for (const auto& shot : shots)
    places.push_back({shot.id, shot.index, shot.act_index});
  return places;
}

std::vector<ShotImage> images_for(db::Connection& conn, std::span<const Shot> act) {
  std::vector<ShotImage> images;
  db::or_app_error(db::message_only("读取本幕历史图片失败"), [&] {
    // Prepared once and reset for each shot. The rows come in shot order and then by id, a fixed
    // order that the later comparison depends on.
    auto stmt = conn.prepare("SELECT * FROM shot_images WHERE shot_id = ? ORDER BY id");
    for (const auto& shot : act) {
      stmt.reset();
      stmt.bind_all(shot.id);
      while (stmt.step())
        images.push_back(ShotImage::from_row(stmt.row()));
    }
  });
  return images;
}

std::vector<Binding> bindings_for(db::Connection& conn, std::span<const Shot> act) {
  std::vector<Binding> bindings;
  db::or_app_error(db::message_only("读取本幕角色选择失败"), [&] {
    // Sorted by character within each shot, because vectors of the same pairs in another order
    // would compare as different.
    auto stmt = conn.prepare(
        "SELECT shot_id, character_id FROM shot_characters WHERE shot_id = ? "
        "ORDER BY character_id");
    for (const auto& shot : act) {
      stmt.reset();
      stmt.bind_all(shot.id);
      while (stmt.step())
        bindings.emplace_back(stmt.row().text("shot_id"), stmt.row().text("character_id"));
    }
  });
  return bindings;
}

PreparedRewrite prepare(const db::Pool& pool, const std::string& project_id,
                        std::int64_t group_index, const std::vector<std::string>& shot_ids) {
  // An optional, because the connection is acquired inside the wrapper but used until the end of
  // the function.
  std::optional<db::PooledConnection> conn;
  db::or_app_error(db::message_only("读取项目失败"), [&] { conn.emplace(pool.acquire()); });
  const auto type = project_type(**conn, project_id);
  if (!type || *type != "video")
    throw AppError::error("仅视频项目支持改写本幕脚本");

  std::vector<Shot> shots;
  db::or_app_error(db::message_only("读取分镜失败"), [&] {
    shots = (*conn)->query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                                 project_id);
  });
  const auto all_plans = plans(shots);
  // Index and shot list must both match. If group 2 was [a, b] for the caller and is now [a, b,
  // c], the request is refused.
  const auto plan = std::ranges::find_if(all_plans, [&](const GroupPlan& candidate) {
    return candidate.group_index == group_index && candidate.shot_ids == shot_ids;
  });
  if (plan == all_plans.end())
    throw AppError::error("本幕镜头已变化，请刷新视频分段后再试");

  // Comes after the plan check, so a caller with an outdated list is told to refresh instead of
  // hearing about moderation.
  ensure_latest_moderation_failure(**conn, project_id, group_index, shot_ids);

  PreparedRewrite prepared;
  RewriteSnapshot& snapshot = prepared.snapshot;
  snapshot.project_id = project_id;
  snapshot.group_index = group_index;
  snapshot.shot_ids = shot_ids;
  // Filled before the group indices, images and bindings, which are all derived from the act. The
  // structure below takes the project's full list instead.
  snapshot.shots = act_of(shots, *plan, shot_ids);
  prepared.group_indices = groups_holding(all_plans, snapshot.shots);
  snapshot.images = images_for(**conn, snapshot.shots);
  snapshot.bindings = bindings_for(**conn, snapshot.shots);
  snapshot.structure = structure(shots);
  return prepared;
}

}  // namespace kivo::video::rewrite
