/*
 * Carries out the actions on styles by combining the row functions with the background preview
 * task. A style is generating until its task records the outcome; success makes a new one pending,
 * and finalize_style makes it active. Actions on a single existing style load it through
 * get_custom first, which keeps built-in styles out. Those that answer with a style read its row
 * again at the end, so one deleted meanwhile is reported as missing.
 */
#include "services/styles/editing.hpp"

#include <filesystem>

#include "db/pool.hpp"
#include "services/storage/media_store.hpp"
#include "services/styles/preview.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::styles {
namespace {

void start_preview(const Workspace& workspace, const std::string& style_id,
                   const std::string& prompt, const std::optional<std::string>& token,
                   std::string_view status_on_success) {
  // The task gets its own copies and a share of the pool, since it may still be running after the
  // caller's workspace reference is gone.
  start_style_preview({workspace.pool, workspace.storage_dir, style_id, prompt, token,
                       std::string(status_on_success)});
}

bool preview_file_exists(const Workspace& workspace, const std::string& key) {
  // The key comes from the row: only a well-formed key may become a path.
  if (!storage::is_valid_filename(key))
    return false;
  // With an error code, status does not throw on a failed lookup, so a path that cannot be
  // examined counts as missing.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(workspace.storage_dir / key, ec));
}

}  // namespace

ojson list_styles(const Workspace& workspace) {
  ojson out = ojson::array();
  for (const auto& style : list_style_rows(*workspace.pool))
    out.push_back(to_out(style).to_json());
  return out;
}

StyleOut create_style(const Workspace& workspace, const std::string& name,
                      const std::string& prompt, const std::optional<std::string>& token) {
  if (text::is_blank(prompt))
    throw AppError::error("请输入画风提示词");
  const std::string style_id = new_id();
  // The row comes before the task, because the task only updates an existing row and discards its
  // picture when it finds none.
  insert_custom_style(*workspace.pool, style_id, name, prompt);
  start_preview(workspace, style_id, prompt, token, kStatusPending);
  return to_out(get_style(*workspace.pool, style_id));
}

StyleOut update_style(const Workspace& workspace, const std::string& style_id,
                      const StyleChanges& changes) {
  // Called for its check alone: write_style_changes would match built-in rows too, and reports
  // nothing when no row matches.
  get_custom(*workspace.pool, style_id);
  write_style_changes(*workspace.pool, style_id, changes);
  return to_out(get_style(*workspace.pool, style_id));
}

void delete_style(const Workspace& workspace, const std::string& style_id) {
  try {
    // Any refusal here is reworded, as the message of get_custom speaks of editing.
    get_custom(*workspace.pool, style_id);
  } catch (const AppError&) {
    throw AppError::not_found("画风不存在或不可删除");
  }
  delete_style_row(*workspace.pool, workspace.storage_dir, style_id);
}

StyleOut finalize_style(const Workspace& workspace, const std::string& style_id,
                        const std::optional<std::string>& name) {
  const auto style = get_custom(*workspace.pool, style_id);
  if (style.status != kStatusPending)
    throw AppError("仅待保存的画风可执行保存", error_code::invalid_style);
  if (!preview_file_exists(workspace, style.preview_storage_key))
    throw AppError("预览图文件缺失，请重新生成", error_code::invalid_preview);
  // A blank name such as "  " keeps the stored one, while " Ink " is saved with its spaces.
  const bool renames = name && !text::is_blank(*name);
  mark_style_saved(*workspace.pool, style_id, renames ? name : std::nullopt);
  return to_out(get_style(*workspace.pool, style_id));
}

StyleOut regenerate_style_preview(const Workspace& workspace, const std::string& style_id,
                                  const std::optional<std::string>& token) {
  constexpr const char* kAlreadyGenerating = "该画风正在生成中";
  const auto style = get_custom(*workspace.pool, style_id);
  if (style.status == kStatusGenerating)
    throw AppError::error(kAlreadyGenerating);
  // A style already in use goes straight back to use; any other waits for the user's save.
  const std::string_view status_on_success =
      style.status == kStatusActive ? kStatusActive : kStatusPending;
  // Each preview is a billed request: a regeneration that overlapped another starts none.
  if (!mark_style_generating(*workspace.pool, style_id, style.status)) {
    get_custom(*workspace.pool, style_id);  // a style deleted meanwhile is answered as missing
    throw AppError::error(kAlreadyGenerating);
  }
  // An active style whose regeneration fails is left failed, so its next successful one ends in
  // pending and needs saving again.
  start_preview(workspace, style_id, style.prompt, token, status_on_success);
  return to_out(get_style(*workspace.pool, style_id));
}

}  // namespace kivo::styles
