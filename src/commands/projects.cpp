/*
 * Carries the project list's calls to the project services. Arguments are read first, then the
 * workspace, and one service call gives the reply. Create and update have separate field lists,
 * because they accept different fields and treat missing ones differently.
 */
#include "commands/projects.hpp"

#include <array>

#include "services/projects/deletion.hpp"
#include "services/projects/editing.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

namespace {

constexpr std::array<std::string_view, 4> kCreateFields = {"name", "script", "type",
                                                           "aspect_ratio"};
constexpr RecordShape kCreateShape{kCreateFields, 1};

// The type field belongs to creation alone: it is not listed here, and update_project does not
// read it.
constexpr std::array<std::string_view, 6> kUpdateFields = {
    "name", "script", "status", "aspect_ratio", "style_id", "narrator_voice_id"};
constexpr RecordShape kUpdateShape{kUpdateFields, 4};

}  // namespace

Reply create_project(Args& args, CommandContext& context) {
  const RecordReader body = args.record("body", kCreateShape);
  // The values are given by position. Script, type and aspect_ratio are all optional text, so
  // swapping two of them would compile and go unnoticed.
  projects::NewProject project{body.required_text("name"), body.text("script").value_or_none(),
                               body.text("type").value_or_none(),
                               body.text("aspect_ratio").value_or_none()};
  const Workspace& workspace = context.workspace();
  return Reply(projects::create_project(workspace, project).to_json());
}

Reply list_projects(Args&, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  return Reply(projects::list_projects(workspace));
}

Reply get_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(projects::get_project(workspace, project_id).to_json());
}

Reply update_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const RecordReader body = args.record("body", kUpdateShape);
  // The first four fields become plain optionals. The style_id and narrator_voice_id fields are
  // passed on as the reader returned them, so that leaving one out stays distinct from sending
  // null.
  const projects::ProjectUpdate update{body.text("name").value_or_none(),
                                       body.text("script").value_or_none(),
                                       body.text("status").value_or_none(),
                                       body.text("aspect_ratio").value_or_none(),
                                       body.text("style_id"),
                                       body.text("narrator_voice_id")};
  const Workspace& workspace = context.workspace();
  return Reply(projects::update_project(workspace, project_id, update).to_json());
}

Reply delete_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  // Nothing is returned to look at, so reaching the next line counts as success and the page gets
  // null.
  projects::delete_project(workspace, project_id);
  return Reply(ojson(nullptr));
}

}  // namespace kivo::commands
