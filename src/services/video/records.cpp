/*
 * Reads a project's stored segments and joined films and shapes them for output as JSON. For a
 * project of type "video", list_video_segments also plans the groups from the current shots and
 * lets overlay_plan merge that plan into the stored rows, in memory only. The type, the rows and
 * the shots are read on one connection inside one transaction, so the plan and the rows describe
 * the same state.
 */
#include "services/video/records.hpp"

#include <algorithm>

#include "db/in_transaction.hpp"
#include "services/project_base/lookup.hpp"
#include "services/video/planning/groups.hpp"
#include "support/error.hpp"

namespace kivo::video {
namespace {

std::vector<std::string> read_shot_ids(const std::string& text) {
  const auto parsed = parse_json(text);
  std::vector<std::string> ids;
  if (!parsed || !parsed->is_array())
    return ids;
  for (const auto& item : *parsed) {
    // One wrong element empties the whole result: ["a", 3] gives no ids, not just "a".
    if (!item.is_string())
      return {};
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

// Lays the plan over the listed rows: a planned group shows its first row, a stale one as the
// group it now stands for, and a placeholder when it has none.
void overlay_plan(std::vector<VideoSegmentOut>& list, const std::vector<GroupPlan>& plans) {
  for (const auto& plan : plans) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const VideoSegmentOut& entry) {
      return entry.group_index == plan.group_index;
    });
    if (found == list.end()) {
      list.push_back(
          {"", plan.group_index, plan.shot_ids, "idle", std::nullopt, std::nullopt, "", ""});
    } else if (found->status == "stale") {
      // The row keeps its id, error and times; only the shots, the status and the file key change,
      // so the film of the former shots is not shown for the new ones.
      found->shot_ids = plan.shot_ids;
      found->status = "idle";
      found->storage_key.reset();
    }
  }
  // Placeholders were added at the end, so the order has to be restored. Rows 0, 1, 3 with a plan
  // of 0, 1, 2 stand as 0, 1, 3, 2 before the sort; row 3, which the plan lacks, stays in the
  // list. Being stable, the sort keeps rows of equal index in their former order.
  std::stable_sort(list.begin(), list.end(),
                   [](const VideoSegmentOut& a, const VideoSegmentOut& b) {
                     return a.group_index < b.group_index;
                   });
}

}  // namespace

VideoSegmentOut VideoSegmentOut::from_row(const db::models::VideoSegment& row) {
  // The values are matched to the members by position, and several neighbours are strings, so a
  // swapped pair would still compile.
  return {row.id,         row.group_index, read_shot_ids(row.shot_ids),
          row.status,     row.storage_key, row.error,
          row.created_at, row.updated_at};
}

ojson VideoSegmentOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["group_index"] = group_index;
  out["shot_ids"] = shot_ids;
  out["status"] = status;
  // The key is written even when there is no value, so readers find the same set of keys in each
  // segment.
  out["storage_key"] = or_null(storage_key);
  out["error"] = or_null(error);
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

// Fields are picked by hand; a column added to the row type stays out of the JSON until it is
// listed here.
ojson VideoClipOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["storage_key"] = storage_key;
  out["duration"] = duration;
  out["format"] = format;
  out["created_at"] = created_at;
  return out;
}

std::vector<VideoSegmentOut> list_video_segments(const Workspace& workspace,
                                                 std::string_view project_id) {
  constexpr std::string_view kFailed = "读取视频分段失败: ";
  return db::in_transaction(*workspace.pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    const auto type = db::or_app_error("查询项目失败: ", [&]() -> std::optional<std::string> {
      auto stmt = conn.prepare("SELECT type FROM projects WHERE id = ?");
      stmt.bind_all(project_id);
      if (!stmt.step())
        return std::nullopt;
      // A null type becomes an empty string, so that none is left to mean that the project row
      // does not exist.
      return stmt.row().optional_text_at(0).value_or("");
    });
    if (!type)
      throw AppError::not_found("项目不存在");

    std::vector<VideoSegmentOut> list;
    db::or_app_error("查询视频分段失败: ", [&] {
      // Rows with a negative group index are left out here, before the plan is laid over the list.
      for (const auto& row : conn.query<db::models::VideoSegment>(
               "SELECT * FROM video_segments WHERE project_id = ? AND group_index >= 0 "
               "ORDER BY group_index",
               project_id))
        list.push_back(VideoSegmentOut::from_row(row));
    });

    if (*type == "video") {
      // Uses the open connection; load_shots_with_images would start a transaction of its own and
      // could see later shots than the rows above.
      const auto shots = load_shots_with_images_in(conn, project_id);
      overlay_plan(list, plan_groups(shots, std::nullopt));
    }

    return list;
  });
}

std::vector<VideoClipOut> list_video_clips(const Workspace& workspace,
                                           std::string_view project_id) {
  // The film query alone would give an empty list for an unknown project, the same as for one
  // without films.
  project_base::require_project(*workspace.pool, project_id);

  std::vector<VideoClipOut> clips;
  db::or_app_error("查询成片失败: ", [&] {
    for (const auto& row : workspace.pool->query<db::models::VideoClip>(
             "SELECT * FROM video_clips WHERE project_id = ? ORDER BY created_at DESC", project_id))
      clips.push_back({row});
  });
  return clips;
}

}  // namespace kivo::video
