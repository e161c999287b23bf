#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "services/video/planning/groups.hpp"

namespace kivo::video {

// After the shots were reordered, gives each grouped segment whose group survived unchanged its
// new group number (carrying its prompt hash over), and marks the others stale. A group that
// holds the moved shot never counts as unchanged. Runs on the caller's transaction; throws
// AppError.
void align_reordered_segments(db::Connection& tx, std::string_view project_id,
                              std::span<const GroupPlan> old_plan,
                              std::span<const GroupPlan> new_plan,
                              const std::optional<std::string>& moved_shot_id);

}  // namespace kivo::video
