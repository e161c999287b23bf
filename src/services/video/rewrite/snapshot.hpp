#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/models/shot.hpp"
#include "db/models/shot_image.hpp"
#include "db/pool.hpp"
#include "services/video/planning/groups.hpp"

namespace kivo::video::rewrite {

// Where one shot of the project stands: its id, index and act.
struct ShotPlace {
  std::string shot_id;
  std::int32_t index = 0;
  std::optional<std::int64_t> act_index;

  bool operator==(const ShotPlace&) const = default;
};

// (shot id, character id)
using Binding = std::pair<std::string, std::string>;

// The act as it was before the model was asked: compared again, in full, before the answer is
// written, so an edit made meanwhile is never overwritten.
struct RewriteSnapshot {
  std::string project_id;
  std::int64_t group_index = 0;
  std::vector<std::string> shot_ids;
  // The act's shots in index order.
  std::vector<db::models::Shot> shots;
  // Shot by shot in act order, within a shot by image id.
  std::vector<db::models::ShotImage> images;
  // Shot by shot in act order, within a shot by character id.
  std::vector<Binding> bindings;
  // Every shot of the project, in index order.
  std::vector<ShotPlace> structure;
};

struct PreparedRewrite {
  RewriteSnapshot snapshot;
  // The groups that hold a shot of the act, in plan order.
  std::vector<std::int64_t> group_indices;
};

// The plan made from the rows alone: no characters, no style. Only indexes and ids count.
std::vector<GroupPlan> plans(std::span<const db::models::Shot> shots);
std::vector<ShotPlace> structure(std::span<const db::models::Shot> shots);

// Throw AppError.
std::vector<db::models::ShotImage> images_for(db::Connection& conn,
                                              std::span<const db::models::Shot> act);
std::vector<Binding> bindings_for(db::Connection& conn, std::span<const db::models::Shot> act);

// Checks the project, the group and its moderation refusal, and reads the act, all on one
// connection. Throws AppError.
PreparedRewrite prepare(const db::Pool& pool, const std::string& project_id,
                        std::int64_t group_index, const std::vector<std::string>& shot_ids);

}  // namespace kivo::video::rewrite
