#include "services/video/planning/progress.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "db/models/video_segment.hpp"
#include "db/or_app_error.hpp"
#include "services/video/planning/groups.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::video {

namespace {

std::vector<db::models::VideoSegment> planned_segments(const db::Pool& pool,
                                                       std::string_view project_id) {
  return db::or_app_error("查询视频完成进度失败: ", [&] {
    return pool.query<db::models::VideoSegment>(
        "SELECT * FROM video_segments WHERE project_id = ? AND group_index >= 0", project_id);
  });
}

}  // namespace

bool project_is_complete(const db::Pool& pool, std::string_view project_id) {
  const std::vector<db::models::VideoSegment> segments = planned_segments(pool, project_id);
  // A segment covers only the group of its own number, so with one segment per group every
  // segment must be finished: an unfinished one settles it without planning the shots.
  const auto finished = [](const db::models::VideoSegment& segment) {
    return segment.status == "done" && segment.storage_key && !text::is_blank(*segment.storage_key);
  };
  if (segments.empty() || !std::ranges::all_of(segments, finished))
    return false;
  const std::vector<ShotWithImage> shots = load_shots_with_images(pool, project_id);
  if (shots.empty())
    return false;
  const std::vector<GroupPlan> plans = plan_groups(shots, std::nullopt);
  // Leftover segments of an older grouping keep the project incomplete.
  if (segments.size() != plans.size())
    return false;
  return std::ranges::all_of(plans, [&](const GroupPlan& plan) {
    return std::ranges::any_of(segments, [&](const db::models::VideoSegment& segment) {
      return segment_covers_plan(segment, plan);
    });
  });
}

}  // namespace kivo::video
