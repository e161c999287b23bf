/*
 * Finds the stored file behind a segment or a project's newest film, proposes a name for it and
 * passes both to the folder saver. The two source functions do the lookup and the checks and throw
 * AppError with a message for the user; the two export functions only chain them with the save. A
 * path is therefore built only from a key that has passed the storage-name check. A missing
 * segment file is caught here, while a missing film file is left to the saver.
 */
#include "services/video/film/exports.hpp"

#include <system_error>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/export/save.hpp"
#include "services/storage/media_store.hpp"
#include "services/video/film/file_names.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace kivo::video {
namespace {

struct SegmentRow {
  std::string type;
  std::string name;
  std::int64_t group_index = 0;
  std::string status;
  std::optional<std::string> storage_key;
};

struct FilmRow {
  std::string storage_key;
  std::string name;
};

// A key from a row becomes a path only when it is a storage key, so no row can make an export
// read outside the storage folder.
bool names_stored_file(const std::filesystem::path& storage_dir,
                       const std::optional<std::string>& key) {
  return key && !text::is_blank(*key) && storage::is_valid_filename(*key) &&
         files::is_existing_file(storage_dir / *key);
}

}  // namespace

ExportSource video_segment_export_source(const Workspace& workspace, const std::string& project_id,
                                         const std::string& segment_id) {
  // Filled inside the lambda and judged after it, so the checks throw their own messages outside
  // the query's error wrapper, with connection and statement already out of scope.
  std::optional<SegmentRow> row;
  db::or_app_error("查询视频分段失败: ", [&] {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare(
        "SELECT p.type, p.name, s.group_index, s.status, s.storage_key FROM video_segments s "
        "JOIN projects p ON p.id = s.project_id WHERE s.id = ? AND s.project_id = ?");
    // Both ids must match, so a segment of another project is reported as not found.
    stmt.bind_all(segment_id, project_id);
    if (stmt.step()) {
      const auto r = stmt.row();
      row = SegmentRow{r.text("type"), r.text("name"), r.int64("group_index"), r.text("status"),
                       r.optional_text("storage_key")};
    }
  });
  // From here the order decides which message wins: a segment of a non-video project is refused
  // for its type before its status or file is looked at.
  if (!row)
    throw AppError::not_found("视频分段不存在");
  if (row->type != "video")
    throw AppError::error("仅视频项目可下载视频分段");
  if (row->status != "done")
    throw AppError::error("该视频分段尚未生成完成，请完成后再下载");
  // A done status alone is not enough: the key may be NULL or blank, or its file may be gone.
  // Passing this test also makes the dereference below valid.
  if (!names_stored_file(workspace.storage_dir, row->storage_key))
    throw AppError::error("分段视频文件缺失，请重新生成该分段后再下载");
  return {workspace.storage_dir / *row->storage_key,
          segment_file_name(row->name, row->group_index)};
}

ExportSource film_export_source(const Workspace& workspace, const std::string& project_id) {
  std::optional<FilmRow> row;
  db::or_app_error("查询成片失败: ", [&] {
    auto conn = workspace.pool->acquire();
    // The newest row by created_at wins if the project has several.
    auto stmt = conn->prepare(
        "SELECT c.storage_key, p.name FROM video_clips c JOIN projects p ON p.id = c.project_id "
        "WHERE c.project_id = ? ORDER BY c.created_at DESC LIMIT 1");
    stmt.bind_all(project_id);
    if (stmt.step())
      row = FilmRow{stmt.row().text("storage_key"), stmt.row().text("name")};
  });
  if (!row)
    throw AppError::error("还没有成片，请先合并导出");
  // The saver reports a missing file; a key that names no stored file is reported alike.
  if (!storage::is_valid_filename(row->storage_key))
    throw AppError::error("读取导出文件失败：" +
                          std::make_error_code(std::errc::no_such_file_or_directory).message());
  return {workspace.storage_dir / row->storage_key, film_file_name(row->name)};
}

std::optional<std::string> export_video_segment(const Workspace& workspace,
                                                runtime::Platform& platform,
                                                const std::string& project_id,
                                                const std::string& segment_id) {
  // Throws before the saver is called when the segment cannot be exported.
  const auto source = video_segment_export_source(workspace, project_id, segment_id);
  return exports::save_export_to_folder(platform, workspace.export_dir, "保存视频分段", source.path,
                                        source.suggested_name);
}

std::optional<std::string> export_video_clip(const Workspace& workspace,
                                             runtime::Platform& platform,
                                             const std::string& project_id) {
  const auto source = film_export_source(workspace, project_id);
  return exports::save_export_to_folder(platform, workspace.export_dir, "导出成片", source.path,
                                        source.suggested_name);
}

}  // namespace kivo::video
