/*
 * Deletes a project's row and then its clip's folder, judging from the fully decoded draft whether
 * that is allowed, with both locks held from before the read until the end.
 */
#include "services/replacement/draft/deletion.hpp"

#include <optional>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "support/error.hpp"

namespace kivo::replacement {

void delete_project(const Workspace& workspace, const std::string& project_id) {
  const auto files = FILES().acquire();
  const auto drafts = PROJECT_FILES().acquire();

  const std::optional<ProjectDraft> draft =
      decode_draft(load_draft_json(*workspace.pool, project_id));
  // A submission blocks deletion whatever the batch says, while a batch blocks it only until it is
  // paused.
  if (draft && (draft->submission || (draft->batch && !draft->batch->paused)))
    throw AppError::error("请先打开项目确认提交结果，再删除项目");
  db::or_app_error(draft_error, [&] {
    workspace.pool->execute("DELETE FROM projects WHERE id = ? AND type = ?", project_id,
                            "replacement");
  });
  // Without a draft there is no clip id, so only the row is deleted.
  if (draft)
    remove_clip(workspace, draft->clip.id);
}

}  // namespace kivo::replacement
