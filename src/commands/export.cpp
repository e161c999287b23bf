#include "commands/export.hpp"

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/export/project_exports.hpp"

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

Reply save_export_file(Args& args, CommandContext& context) {
  const std::string filename = args.text("filename");
  const std::string temp_path = args.text("tempPath");
  const auto workspace = resolve_workspace(context);
  return Reply(
      or_null(exports::save_export_file(workspace, context.platform, filename, temp_path)));
}

Reply export_comic_strip(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const std::string mode = args.text("mode");
  const auto workspace = resolve_workspace(context);
  return Reply(exports::export_comic_strip(workspace, project_id, mode).to_json());
}

Reply export_zip(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const auto workspace = resolve_workspace(context);
  return Reply(exports::export_zip(workspace, project_id).to_json());
}

Reply export_project_image(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const std::string output_id = args.text("outputId");
  const auto workspace = resolve_workspace(context);
  return Reply(
      or_null(exports::export_project_image(workspace, context.platform, project_id, output_id)));
}

}  // namespace

void register_export_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("save_export_file", save_export_file);
  dispatcher.add("export_comic_strip", export_comic_strip);
  dispatcher.add("export_zip", export_zip);
  dispatcher.add("export_project_image", export_project_image);
}

}  // namespace kivo::commands
