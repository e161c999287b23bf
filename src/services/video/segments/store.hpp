#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/models/video_segment.hpp"
#include "db/pool.hpp"
#include "services/video/planning/groups.hpp"

namespace kivo::video {

// The row statements of the video job. Each throws db::Error; callers word the failure.

// The compact JSON array text stored in shot_ids.
std::string shot_ids_text(const std::vector<std::string>& shot_ids);

std::vector<db::models::VideoSegment> read_segments(db::Connection& conn,
                                                    std::string_view project_id);
std::vector<db::models::VideoSegment> read_group_segments(db::Connection& conn,
                                                          std::string_view project_id,
                                                          std::int64_t group_index);
void delete_segment(db::Connection& conn, std::string_view id);
void insert_pending(db::Connection& conn, std::string_view id, std::string_view project_id,
                    const GroupPlan& plan);
// The insert, or on the same id a reset to pending that keeps storage_key and created_at.
void reset_pending(db::Connection& conn, std::string_view id, std::string_view project_id,
                   const GroupPlan& plan);
void mark_failed(const db::Pool& pool, std::string_view id, std::string_view error);
// Puts the row back to the segment it was before a one-group run, with the failure's message.
void restore_segment(const db::Pool& pool, const db::models::VideoSegment& previous,
                     std::string_view error);

// Ends the segments an earlier run left waiting for its cloud task: no job of this run follows
// them, so they become failed, keeping the task id. Answers how many rows changed. AppError.
std::int64_t fail_interrupted_segments(const db::Pool& pool);
// Whether the row is one of those: its cloud task may still be running, or done and paid for.
bool ended_by_earlier_run(const db::models::VideoSegment& row);

// The two updates of a group task, worded for the group's failure. Throw AppError.
void seg_mark_processing(const db::Pool& pool, std::string_view id, std::string_view task_id,
                         bool queued);
// Fails with not_found when the row has gone meanwhile.
void seg_mark_done(const db::Pool& pool, std::string_view id, std::string_view storage_key);

}  // namespace kivo::video
