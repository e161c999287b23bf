/*
 * Turns a job's plans into pending rows and the work items that will fill them. For a whole
 * project it sorts the stored rows against the plans: a finished row that still fits stays, the
 * others go, and each plan left over gets a new row. For one group it resets the row in place and
 * hands back the old one. On both paths a cloud task already submitted for the same prompt moves
 * from the old row to the new work item.
 */
#include "services/video/job/prepare.hpp"

#include <algorithm>
#include <map>

#include "db/in_transaction.hpp"
#include "services/storage/media_store.hpp"
#include "services/video/segments/store.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"

namespace kivo::video {
namespace {

// Stricter than keeps(): a row without a prompt hash gives no task here, because nothing shows
// that the task was submitted for this plan's prompt.
std::optional<std::string> paid_task(const db::models::VideoSegment& row, const GroupPlan& plan) {
  if (!ended_by_earlier_run(row) || !row.prompt_hash || *row.prompt_hash != plan.prompt_hash ||
      !segment_covers_plan(row, plan))
    return std::nullopt;
  return row.cloud_task_id;
}

const GroupPlan* plan_of(const db::models::VideoSegment& row, const std::vector<GroupPlan>& plans) {
  const auto plan = std::find_if(plans.begin(), plans.end(), [&](const GroupPlan& p) {
    return p.group_index == row.group_index;
  });
  return plan == plans.end() ? nullptr : &*plan;
}

// A finished row with no stored hash is kept on its shots alone. When it has a hash, a changed
// prompt, style or reference makes the group be generated again. The plan is null when the row's
// index lies past the current plans, for example index 3 when only groups 0 to 2 remain.
bool keeps(const db::models::VideoSegment& row, const GroupPlan* plan) {
  return row.status == "done" && plan && segment_covers_plan(row, *plan) &&
         (!row.prompt_hash || *row.prompt_hash == plan->prompt_hash);
}

}  // namespace

Reconciled reconcile_segments(const db::Pool& pool, const std::filesystem::path& storage_dir,
                              const std::string& project_id, const std::vector<GroupPlan>& plans) {
  auto conn = db::acquire(pool, "查询视频分段失败: ");
  const auto rows =
      db::or_app_error("查询视频分段失败: ", [&] { return read_segments(*conn, project_id); });

  std::vector<std::int64_t> kept;
  std::vector<std::string> removed_ids;
  std::vector<std::string> removed_files;
  std::map<std::int64_t, std::string> paid_tasks;
  for (const auto& row : rows) {
    const GroupPlan* plan = plan_of(row, plans);
    if (keeps(row, plan)) {
      kept.push_back(row.group_index);
      continue;
    }
    // Read before the row is dropped below; after that its task id would be lost. If a group has
    // several such rows, try_emplace keeps the first one's task.
    if (plan)
      if (auto task = paid_task(row, *plan))
        paid_tasks.try_emplace(row.group_index, std::move(*task));
    removed_ids.push_back(row.id);
    if (row.storage_key)
      removed_files.push_back(*row.storage_key);
  }

  if (!removed_ids.empty()) {
    db::in_transaction(*conn, {.commit = "提交清理失败: "}, [&](db::Connection& open) {
      for (const auto& id : removed_ids)
        db::or_app_error("清理旧分段失败: ", [&] { delete_segment(open, id); });
    });
    // Files go only after the rows are gone: a failed delete throws first, so no remaining row
    // points at a file removed here.
    for (const auto& key : removed_files)
      storage::delete_image(storage_dir, key);
  }

  Reconciled out;
  out.kept = static_cast<std::int64_t>(kept.size());
  for (const auto& plan : plans) {
    if (std::find(kept.begin(), kept.end(), plan.group_index) != kept.end())
      continue;
    WorkItem item{new_id(), plan};
    if (const auto paid = paid_tasks.find(plan.group_index); paid != paid_tasks.end())
      item.paid_task = paid->second;
    db::or_app_error("写入分段失败: ",
                     [&] { insert_pending(*conn, item.segment_id, project_id, plan); });
    out.items.push_back(std::move(item));
  }
  return out;
}

SinglePrepared prepare_single_segment(const db::Pool& pool, const std::string& project_id,
                                      const GroupPlan& plan) {
  return db::in_write_transaction(pool, {.commit = "提交分段失败: "}, [&](db::Connection& conn) {
    const auto rows = db::or_app_error("查询视频分段失败: ", [&] {
      return read_group_segments(conn, project_id, plan.group_index);
    });
    // With two rows it would be unclear which one to reset and which to put back, so this stops
    // before anything is written.
    if (rows.size() > 1)
      throw AppError::error("该分段记录重复，请先重新加载项目");

    SinglePrepared out;
    if (rows.size() == 1)
      out.previous = rows.front();
    // The old id is used again so that the reset lands on the same row. out.previous is a copy
    // taken before the reset, so it still has the old status, hash and file key.
    out.item = {out.previous ? out.previous->id : new_id(), plan};
    if (out.previous)
      out.item.paid_task = paid_task(*out.previous, plan);
    db::or_app_error("准备视频分段失败: ",
                     [&] { reset_pending(conn, out.item.segment_id, project_id, plan); });
    return out;
  });
}

}  // namespace kivo::video
