/*
 * Runs a project's exports, the comic ones in two steps. A strip or a zip is first written to a
 * temporary file in the workspace's export folder, and the caller gets back that file's name and
 * one to show the user. save_export_file later takes both names, checks them against each other,
 * copies the file into a folder the user picks and removes the temporary one. A single project
 * image needs no first step, because its source already lies in the workspace's storage.
 */
#include "services/export/project_exports.hpp"

#include <optional>
#include <system_error>

#include "services/export/files.hpp"
#include "services/export/save.hpp"
#include "services/export/strip.hpp"
#include "services/export/zip.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace kivo::exports {
namespace {

// Throws on an empty list, so neither export goes on to produce a page or an archive with nothing
// in it.
std::vector<Panel> panels_of(const Workspace& workspace, const std::string& project_id) {
  auto panels = gather_panels(*workspace.pool, project_id);
  if (panels.empty())
    throw AppError("没有可导出的分镜图", error_code::no_images);
  return panels;
}

// For content already whole in memory; the strip goes through write_temp_with, whose callback
// writes to a path itself.
ExportOut park(const Workspace& workspace, const std::string& project_name,
               const std::string& content, const std::string& extension) {
  return {safe_name(project_name) + "." + extension,
          write_temp(workspace.export_dir, content, extension)};
}

// The temporary file goes whatever the save's outcome, so each export is saved at most once.
class TempExport {
 public:
  explicit TempExport(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempExport() {
    // The error_code overload reports a failed removal instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempExport(const TempExport&) = delete;
  TempExport& operator=(const TempExport&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

ojson ExportOut::to_json() const {
  ojson out = ojson::object();
  out["filename"] = filename;
  out["temp_path"] = temp_path;
  return out;
}

ExportOut export_comic_strip(const Workspace& workspace, const std::string& project_id,
                             const std::string& mode) {
  const std::string name = project_name(*workspace.pool, project_id);
  const auto panels = panels_of(workspace, project_id);
  // This ending and the temporary file's "png" have to agree, since save_export_file compares the
  // two.
  return {safe_name(name) + ".png",
          write_temp_with(workspace.export_dir, "png", [&](const std::filesystem::path& out) {
            write_comic_strip(panels, mode, workspace.storage_dir, out);
          })};
}

ExportOut export_zip(const Workspace& workspace, const std::string& project_id) {
  const std::string name = project_name(*workspace.pool, project_id);
  const auto panels = panels_of(workspace, project_id);
  return park(workspace, name, build_zip(panels, workspace.storage_dir), "zip");
}

std::optional<std::string> save_export_file(const Workspace& workspace, runtime::Platform& platform,
                                            const std::string& filename,
                                            const std::string& temp_path) {
  // A refused save removes the parked file too, so none piles up behind bad calls.
  const auto path = temp_export_path(workspace.export_dir, temp_path);
  std::optional<TempExport> temp;
  if (path)
    temp.emplace(*path);
  // The last dot decides: "a.b.zip" gives "zip".
  const auto dot = filename.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : filename.substr(dot + 1);
  if (dot == std::string::npos || (extension != "zip" && extension != "png"))
    throw AppError::error("无效的漫画导出文件名");
  // A "strip.png" asked for from a parked zip file is refused here. The test of path comes first
  // because the other two dereference it, and past this line temp is known to be filled.
  if (!path || path->extension() != "." + extension || !files::is_existing_file(*path))
    throw AppError::not_found("当前工作区的导出文件不存在");
  return save_export_to_folder(platform, workspace.export_dir, "导出漫画", temp->path(), filename);
}

std::optional<std::string> export_project_image(const Workspace& workspace,
                                                runtime::Platform& platform,
                                                const std::string& project_id,
                                                const std::string& output_id) {
  // The source is the project's own stored file, so no TempExport is made for it and it stays
  // after the save.
  const auto output = image_output(*workspace.pool, project_id, output_id);
  return save_export_to_folder(platform, workspace.export_dir, "导出图片",
                               workspace.storage_dir / output.storage_key, output.suggested_name);
}

}  // namespace kivo::exports
