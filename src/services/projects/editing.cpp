/*
 * Ties the project rows, their checks and their views together into create, list, read and update.
 * An update runs its checks, writes once and then reads the row again, so its answer shows what is
 * stored and not what was sent.
 */
#include "services/projects/editing.hpp"

#include "db/pool.hpp"
#include "services/project_base/lookup.hpp"
#include "services/storyboard/script.hpp"
#include "services/styles/checks.hpp"
#include "services/video/cover.hpp"
#include "support/error.hpp"

namespace kivo::projects {

ProjectOut create_project(const Workspace& workspace, const NewProject& body) {
  return fresh_out(insert_project(*workspace.pool, body));
}

ojson list_projects(const Workspace& workspace) {
  const std::vector<ProjectOut> views =
      to_outs(*workspace.pool, list_project_rows(*workspace.pool));

  ojson out = ojson::array();
  for (const ProjectOut& view : views) {
    // The view's cover already falls back to a selected shot image, so a task starts only when
    // there is neither that nor a stored cover.
    if (view.type == "video" && !view.cover_storage_key)
      video::start_cover_task(workspace.storage_dir, workspace.pool, view.id);
    out.push_back(view.to_json());
  }
  return out;
}

ProjectOut get_project(const Workspace& workspace, const std::string& project_id) {
  return to_out(*workspace.pool, project_base::load_project(*workspace.pool, project_id));
}

ProjectOut update_project(const Workspace& workspace, const std::string& project_id,
                          const ProjectUpdate& body) {
  const db::Pool& pool = *workspace.pool;
  if (project_base::load_project(pool, project_id).type == "image")
    throw AppError::error("请在「图片创作」中编辑项目");
  if (body.script)
    storyboard::validate_script_length(*body.script);

  // The empty place is the style, filled in below once it has been checked.
  ProjectChanges changes{body.name,         body.script,  body.status,
                         body.aspect_ratio, std::nullopt, body.narrator_voice_id};
  // An absent style leaves the field empty and the stored one stays. Null is passed on as none, so
  // require_style_id decides about it too.
  if (!body.style_id.is_absent())
    changes.style_id = styles::require_style_id(pool, body.style_id.value_or_none());

  write_project_changes(pool, project_id, changes);
  return get_project(workspace, project_id);
}

}  // namespace kivo::projects
