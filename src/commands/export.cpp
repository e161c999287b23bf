/*
 * Passes export calls on to the export services after reading the text arguments and then the
 * workspace. The two handlers that also hand over the context's platform may have nothing to
 * report and answer through or_null; the other two send back a result record as JSON.
 */
#include "commands/export.hpp"

#include "services/export/project_exports.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

Reply save_export_file(Args& args, CommandContext& context) {
  const std::string filename = args.text("filename");
  const std::string temp_path = args.text("tempPath");
  const Workspace& workspace = context.workspace();
  // The service may return no value, which or_null turns into a JSON null instead of an error.
  return Reply(
      or_null(exports::save_export_file(workspace, context.platform, filename, temp_path)));
}

Reply export_comic_strip(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  // The mode goes through as plain text; its meaning is left to the service.
  const std::string mode = args.text("mode");
  const Workspace& workspace = context.workspace();
  return Reply(exports::export_comic_strip(workspace, project_id, mode).to_json());
}

Reply export_zip(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(exports::export_zip(workspace, project_id).to_json());
}

Reply export_project_image(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const std::string output_id = args.text("outputId");
  const Workspace& workspace = context.workspace();
  return Reply(
      or_null(exports::export_project_image(workspace, context.platform, project_id, output_id)));
}

}  // namespace kivo::commands
