#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/models/video_segment.hpp"
#include "db/pool.hpp"
#include "services/video/planning/groups.hpp"

namespace kivo::video {

// One group to generate and the row it writes.
struct WorkItem {
  std::string segment_id;
  GroupPlan plan;
  // The cloud task an earlier run submitted for this same prompt and stopped following when the
  // program ended: it is paid for, so the group takes it up before submitting another.
  std::optional<std::string> paid_task = std::nullopt;
};

struct Reconciled {
  std::int64_t kept = 0;
  std::vector<WorkItem> items;
};

// All groups: keeps the finished rows that still match their plan, removes every other row
// with its file, and makes a pending row for each group left to generate. Throws AppError.
Reconciled reconcile_segments(const db::Pool& pool, const std::filesystem::path& storage_dir,
                              const std::string& project_id, const std::vector<GroupPlan>& plans);

struct SinglePrepared {
  WorkItem item;
  // The group's row as it was, to put back when the new attempt fails.
  std::optional<db::models::VideoSegment> previous;
};

// One group: resets its row (or makes one) to pending under the write lock. Throws AppError.
SinglePrepared prepare_single_segment(const db::Pool& pool, const std::string& project_id,
                                      const GroupPlan& plan);

}  // namespace kivo::video
