#include "commands/export.hpp"

#include <system_error>

#include "commands/workspace_session.hpp"
#include "services/export/files.hpp"
#include "services/export/save.hpp"
#include "services/export/strip.hpp"
#include "services/export/zip.hpp"
#include "support/error.hpp"

namespace kivo::commands::exports {
namespace {

using kivo::exports::Panel;

std::vector<Panel> panels_of(const Workspace& workspace, const std::string& project_id) {
  auto panels = kivo::exports::gather_panels(*workspace.pool, project_id);
  if (panels.empty())
    throw AppError("没有可导出的分镜图", "no_images");
  return panels;
}

ExportOut park(const Workspace& workspace, const std::string& project_name,
               const std::string& content, const std::string& extension) {
  return {kivo::exports::safe_name(project_name) + "." + extension,
          kivo::exports::write_temp(workspace.export_dir, content, extension)};
}

// The temporary file goes whatever the save's outcome, so each export is saved at most once.
class TempExport {
 public:
  explicit TempExport(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempExport() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempExport(const TempExport&) = delete;
  TempExport& operator=(const TempExport&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

ojson text_or_null(const std::optional<std::string>& text) {
  return text ? ojson(*text) : ojson(nullptr);
}

}  // namespace

ojson ExportOut::to_json() const {
  ojson out = ojson::object();
  out["filename"] = filename;
  out["temp_path"] = temp_path;
  return out;
}

ExportOut export_comic_strip(const Workspace& workspace, const std::string& project_id,
                             const std::string& mode) {
  const std::string name = kivo::exports::project_name(*workspace.pool, project_id);
  const auto panels = panels_of(workspace, project_id);
  return park(workspace, name,
              kivo::exports::build_comic_strip(panels, mode, workspace.storage_dir), "png");
}

ExportOut export_zip(const Workspace& workspace, const std::string& project_id) {
  const std::string name = kivo::exports::project_name(*workspace.pool, project_id);
  const auto panels = panels_of(workspace, project_id);
  return park(workspace, name, kivo::exports::build_zip(panels, workspace.storage_dir), "zip");
}

std::optional<std::string> save_export_file(const Workspace& workspace, runtime::Platform& platform,
                                            const std::string& filename,
                                            const std::string& temp_path) {
  const auto dot = filename.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : filename.substr(dot + 1);
  if (dot == std::string::npos || (extension != "zip" && extension != "png"))
    throw AppError::error("无效的漫画导出文件名");

  const auto path = kivo::exports::temp_export_path(workspace.export_dir, temp_path, extension);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec))
    throw AppError::not_found("当前工作区的导出文件不存在");
  const TempExport temp(*path);
  return kivo::exports::save_export_to_folder(platform, "导出漫画", temp.path(), filename);
}

std::optional<std::string> export_project_image(const Workspace& workspace,
                                                runtime::Platform& platform,
                                                const std::string& project_id,
                                                const std::string& output_id) {
  const auto output = kivo::exports::image_output(*workspace.pool, project_id, output_id);
  return kivo::exports::save_export_to_folder(
      platform, "导出图片", workspace.storage_dir / output.storage_key, output.suggested_name);
}

}  // namespace kivo::commands::exports

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

Reply save_export_file(Args& args, CommandContext& context) {
  const std::string filename = args.text("filename");
  const std::string temp_path = args.text("tempPath");
  const auto workspace = resolve_workspace(context);
  return Reply(exports::text_or_null(
      exports::save_export_file(workspace, context.platform, filename, temp_path)));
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
  return Reply(exports::text_or_null(
      exports::export_project_image(workspace, context.platform, project_id, output_id)));
}

}  // namespace

void register_export_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("save_export_file", save_export_file);
  dispatcher.add("export_comic_strip", export_comic_strip);
  dispatcher.add("export_zip", export_zip);
  dispatcher.add("export_project_image", export_project_image);
}

}  // namespace kivo::commands
