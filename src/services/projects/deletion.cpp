/*
 * Deletes a project along the branch its stored type selects. Loading the row first also rejects
 * an unknown id, then image and replacement projects go to their own features. Any other type is
 * treated as a storyboard project, whose storage keys are collected, whose row is deleted and
 * whose files are removed last.
 */
#include "services/projects/deletion.hpp"

#include <optional>
#include <vector>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/image_projects/store.hpp"
#include "services/project_base/lookup.hpp"
#include "services/replacement/draft/deletion.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"

namespace kivo::projects {
namespace {

// One storage key. NULL stays none, because only the cover part of the query below filters NULL
// out.
struct KeyColumn {
  std::optional<std::string> key;
  static KeyColumn from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

// The id is bound five times, once for each part of the union. UNION ALL does not merge
// duplicates, so a key stored in two rows appears twice in the result.
std::vector<KeyColumn> media_keys(const db::Pool& pool, const std::string& project_id) {
  return db::or_app_error("收集项目产物失败: ", [&] {
    return pool.query<KeyColumn>(
        "SELECT storage_key FROM shot_images si JOIN shots s ON si.shot_id = s.id "
        "WHERE s.project_id = ? "
        "UNION ALL SELECT storage_key FROM audio_tracks WHERE project_id = ? "
        "UNION ALL SELECT storage_key FROM video_clips WHERE project_id = ? "
        "UNION ALL SELECT storage_key FROM video_segments WHERE project_id = ? "
        "UNION ALL SELECT cover_storage_key FROM projects "
        "WHERE id = ? AND cover_storage_key IS NOT NULL",
        project_id, project_id, project_id, project_id, project_id);
  });
}

void delete_storyboard_project(const Workspace& workspace, const std::string& project_id) {
  // The cover key is in the very row deleted below, so the keys have to be read first. A failure
  // here throws before anything is deleted.
  const std::vector<KeyColumn> keys = media_keys(*workspace.pool, project_id);
  db::or_app_error("删除项目失败: ", [&] {
    workspace.pool->execute("DELETE FROM projects WHERE id = ?", project_id);
  });
  for (const KeyColumn& row : keys)
    if (row.key)
      storage::delete_image(workspace.storage_dir, *row.key);
}

}  // namespace

void delete_project(const Workspace& workspace, const std::string& project_id) {
  const std::string type = project_base::load_project(*workspace.pool, project_id).type;
  if (type == "image")
    image_projects::delete_project(workspace, project_id);
  else if (type == "replacement")
    replacement::delete_project(workspace, project_id);
  else
    delete_storyboard_project(workspace, project_id);
}

}  // namespace kivo::projects
