#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "db/models/video_segment.hpp"
#include "services/video/planning/groups.hpp"
#include "services/video/records.hpp"
#include "state/workspace.hpp"

namespace kivo::video {

// Every segment lasts this long; a film's duration is counted, not measured.
constexpr double kSegmentSeconds = 15.0;

// What a join takes from the project's segment rows (group 0 or more, in group order).
struct JoinSelection {
  // Done rows with a usable storage key, in the rows' order.
  std::vector<db::models::VideoSegment> finished;
  // Planned groups without any row, plus rows that are not finished.
  std::int64_t unfinished = 0;
};

// Whether a finished row still covers its plan is not asked: it is joined all the same. Pure.
JoinSelection select_for_join(std::span<const db::models::VideoSegment> rows,
                              std::span<const GroupPlan> plans);

// {"mode":…,"segment_ids":[…]}, compact, keys in that order.
std::string film_params(std::string_view mode, std::span<const db::models::VideoSegment> joined);

// Joins the finished segments into the project's one film: stores the file, replaces the earlier
// films (rows and files) and answers the new record, its created_at empty. Unfinished groups are
// refused unless allow_partial. A failure leaves the earlier film as it was. Throws AppError.
VideoClipOut join_film(const Workspace& workspace, const std::string& project_id,
                       bool allow_partial);

// Removes what a join cut short by the end of an earlier run left in the workspace.
void remove_join_leftovers(const std::filesystem::path& storage_dir);

}  // namespace kivo::video
