#include "commands/projects.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/projects/deletion.hpp"
#include "services/projects/editing.hpp"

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
  projects::NewProject project{body.required_text("name"), body.text("script").value_or_none(),
                               body.text("type").value_or_none(),
                               body.text("aspect_ratio").value_or_none()};
  const auto workspace = resolve_workspace(context);
  return Reply(projects::create_project(workspace, project).to_json());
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
  projects::delete_project(workspace, project_id);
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
