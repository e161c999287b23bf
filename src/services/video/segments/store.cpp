/*
 * Holds the SQL that moves a video_segments row through its life: pending on insert, queued or
 * processing once it has a cloud task, then done with a storage key or failed with an error text.
 * Functions that take a Connection run on the caller's connection and so join a transaction open
 * there; those that take a Pool are single updates of their own. Rows cut off by the end of a run
 * are recognised later by the exact error text written to them.
 */
#include "services/video/segments/store.hpp"

#include "db/or_app_error.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kivo::video {
namespace {

// An SQL expression, so it has to be part of the statement text; bound as a parameter it would be
// stored as plain characters.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%SZ','now')";
constexpr std::string_view kStatusFailure = "更新分段状态失败: ";
// Both a message and a marker: ended_by_earlier_run compares stored errors with it, so a changed
// wording no longer matches rows written before.
constexpr std::string_view kInterruptedSegment = "生成过程中程序已关闭，请重新生成本段视频";

// `before` must end where the time value belongs, and `after` must bring its own leading space.
// Placeholders bind left to right across both pieces, so an id in the WHERE clause comes last.
std::string with_now(std::string_view before, std::string_view after = "") {
  return std::string(before) + std::string(kNow) + std::string(after);
}

}  // namespace

std::string shot_ids_text(const std::vector<std::string>& shot_ids) {
  return json(shot_ids).dump();
}

// Rows set aside under group number -1 are included and sort first.
std::vector<db::models::VideoSegment> read_segments(db::Connection& conn,
                                                    std::string_view project_id) {
  return conn.query<db::models::VideoSegment>(
      "SELECT * FROM video_segments WHERE project_id = ? ORDER BY group_index", project_id);
}

// Can return several rows, as set-aside segments may share the number -1.
std::vector<db::models::VideoSegment> read_group_segments(db::Connection& conn,
                                                          std::string_view project_id,
                                                          std::int64_t group_index) {
  return conn.query<db::models::VideoSegment>(
      "SELECT * FROM video_segments WHERE project_id = ? AND group_index = ?", project_id,
      group_index);
}

void delete_segment(db::Connection& conn, std::string_view id) {
  conn.execute("DELETE FROM video_segments WHERE id = ?", id);
}

// An id that is already in the table makes this fail, where reset_pending updates the row instead.
void insert_pending(db::Connection& conn, std::string_view id, std::string_view project_id,
                    const GroupPlan& plan) {
  conn.execute(
      "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, prompt_hash) "
      "VALUES (?, ?, ?, ?, 'pending', ?)",
      id, project_id, plan.group_index, shot_ids_text(plan.shot_ids), plan.prompt_hash);
}

// On a conflict the group number and project of the existing row also stay as they are; only the
// shots, hash, status, task, error and time change.
void reset_pending(db::Connection& conn, std::string_view id, std::string_view project_id,
                   const GroupPlan& plan) {
  conn.execute(
      with_now("INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, "
               "prompt_hash) VALUES (?, ?, ?, ?, 'pending', ?) ON CONFLICT(id) DO UPDATE SET "
               "shot_ids = excluded.shot_ids, prompt_hash = excluded.prompt_hash, "
               "status = 'pending', cloud_task_id = NULL, error = NULL, updated_at = "),
      id, project_id, plan.group_index, shot_ids_text(plan.shot_ids), plan.prompt_hash);
}

void mark_failed(const db::Pool& pool, std::string_view id, std::string_view error) {
  pool.execute(with_now("UPDATE video_segments SET status = 'failed', error = ?, updated_at = ",
                        " WHERE id = ?"),
               error, id);
}

// The group number is not written back, and `error` takes the place of the previous row's own
// error.
void restore_segment(const db::Pool& pool, const db::models::VideoSegment& previous,
                     std::string_view error) {
  pool.execute(with_now("UPDATE video_segments SET shot_ids = ?, status = ?, storage_key = ?, "
                        "prompt_hash = ?, cloud_task_id = ?, error = ?, updated_at = ",
                        " WHERE id = ?"),
               previous.shot_ids, previous.status, previous.storage_key, previous.prompt_hash,
               previous.cloud_task_id, error, previous.id);
}

// Must run before this run starts any segment job, because the status filter would catch live rows
// as well. Done and stale rows are untouched.
std::int64_t fail_interrupted_segments(const db::Pool& pool) {
  return db::or_app_error("重置视频分段状态失败: ", [&] {
    return pool.execute(with_now("UPDATE video_segments SET status = 'failed', error = ?, "
                                 "updated_at = ",
                                 " WHERE status IN ('pending', 'queued', 'processing')"),
                        kInterruptedSegment);
  });
}

bool ended_by_earlier_run(const db::models::VideoSegment& row) {
  return row.status == "failed" && row.error == kInterruptedSegment;
}

// The change count is not looked at here; a row that has vanished shows up in seg_mark_done.
void seg_mark_processing(const db::Pool& pool, std::string_view id, std::string_view task_id,
                         bool queued) {
  db::or_app_error(kStatusFailure, [&] {
    pool.execute(with_now("UPDATE video_segments SET status = ?, cloud_task_id = ?, updated_at = ",
                          " WHERE id = ?"),
                 queued ? "queued" : "processing", task_id, id);
  });
}

void seg_mark_done(const db::Pool& pool, std::string_view id, std::string_view storage_key) {
  const auto changed = db::or_app_error(kStatusFailure, [&] {
    return pool.execute(with_now("UPDATE video_segments SET status = 'done', storage_key = ?, "
                                 "error = NULL, updated_at = ",
                                 " WHERE id = ?"),
                        storage_key, id);
  });
  // The id is unique, so the count is 1 or 0, and 0 means the row was deleted while its video was
  // being made.
  if (changed != 1)
    throw AppError::not_found("分段已删除或分镜已更新，请重新选择分段");
}

}  // namespace kivo::video
