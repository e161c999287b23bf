#include "commands/projects.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "db/pool.hpp"
#include "services/projects/cover.hpp"
#include "services/projects/deletion.hpp"
#include "services/storyboard/script.hpp"
#include "services/styles/checks.hpp"
#include "support/error.hpp"

namespace kivo::commands::projects {

using kivo::projects::ProjectOut;

ProjectOut create_project_inner(const Workspace& workspace,
                                const kivo::projects::NewProject& body) {
  return kivo::projects::fresh_out(kivo::projects::create_project(*workspace.pool, body));
}

ojson list_projects(const Workspace& workspace) {
  std::vector<ProjectOut> views;
  for (const auto& project : kivo::projects::list_project_rows(*workspace.pool))
    views.push_back(kivo::projects::to_out(*workspace.pool, project));

  ojson out = ojson::array();
  for (const ProjectOut& view : views) {
    if (view.type == "video" && !view.cover_storage_key)
      kivo::projects::start_cover_task(workspace.storage_dir, workspace.pool, view.id);
    out.push_back(view.to_json());
  }
  return out;
}

ProjectOut get_project(const Workspace& workspace, const std::string& project_id) {
  return kivo::projects::to_out(*workspace.pool,
                                kivo::projects::load_project(*workspace.pool, project_id));
}

ProjectOut update_project(const Workspace& workspace, const std::string& project_id,
                          const ProjectUpdate& body) {
  const db::Pool& pool = *workspace.pool;
  if (kivo::projects::load_project(pool, project_id).type == "image")
    throw AppError::error("请在「图片创作」中编辑项目");
  if (body.script)
    storyboard::validate_script_length(*body.script);

  kivo::projects::ProjectChanges changes{body.name,         body.script,  body.status,
                                         body.aspect_ratio, std::nullopt, body.narrator_voice_id};
  if (!body.style_id.is_absent())
    changes.style_id = kivo::styles::require_style_id(pool, body.style_id.value_or_none());

  kivo::projects::write_project_changes(pool, project_id, changes);
  return get_project(workspace, project_id);
}

}  // namespace kivo::commands::projects

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

constexpr std::array<std::string_view, 4> kCreateFields = {"name", "script", "type",
                                                           "aspect_ratio"};
constexpr RecordShape kCreateShape{kCreateFields, 1};

constexpr std::array<std::string_view, 6> kUpdateFields = {
    "name", "script", "status", "aspect_ratio", "style_id", "narrator_voice_id"};
constexpr RecordShape kUpdateShape{kUpdateFields, 4};

Reply create_project(Args& args, CommandContext& context) {
  const RecordReader body = args.record("body", kCreateShape);
  kivo::projects::NewProject project{
      body.required_text("name"), body.text("script").value_or_none(),
      body.text("type").value_or_none(), body.text("aspect_ratio").value_or_none()};
  const auto workspace = resolve_workspace(context);
  return Reply(projects::create_project_inner(workspace, project).to_json());
}

Reply list_projects(Args&, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  return Reply(projects::list_projects(workspace));
}

Reply get_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const auto workspace = resolve_workspace(context);
  return Reply(projects::get_project(workspace, project_id).to_json());
}

Reply update_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const RecordReader body = args.record("body", kUpdateShape);
  const projects::ProjectUpdate update{body.text("name").value_or_none(),
                                       body.text("script").value_or_none(),
                                       body.text("status").value_or_none(),
                                       body.text("aspect_ratio").value_or_none(),
                                       body.text("style_id"),
                                       body.text("narrator_voice_id")};
  const auto workspace = resolve_workspace(context);
  return Reply(projects::update_project(workspace, project_id, update).to_json());
}

Reply delete_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const auto workspace = resolve_workspace(context);
  kivo::projects::delete_project(workspace, project_id);
  return Reply(ojson(nullptr));
}

}  // namespace

void register_project_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("create_project", create_project);
  dispatcher.add("list_projects", list_projects);
  dispatcher.add("get_project", get_project);
  dispatcher.add("update_project", update_project);
  dispatcher.add("delete_project", delete_project);
}

}  // namespace kivo::commands
