/*
 * Loads and decodes stored drafts, and prepares the columns written beside a draft. Reading takes
 * two steps: load_draft_json fetches the text, and decode_draft turns it into a draft. Database
 * failures and unreadable records both leave here as an AppError with a message for the user.
 */
#include "services/replacement/draft/store.hpp"

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/replacement/draft/json.hpp"
#include "services/replacement/draft/rules.hpp"
#include "services/replacement/files/folders.hpp"
#include "support/log.hpp"

namespace kivo::replacement {
namespace {

struct DraftText {
  std::optional<std::string> text;
  static DraftText from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

}  // namespace

AppError draft_error(const db::Error& cause) {
  log::core().warn("视频换人项目存储失败: {}", cause.what());
  return AppError::error("暂时无法读取或保存视频换人项目，请重试");
}

Uuid parse_uuid(std::string_view text) {
  const std::optional<Uuid> id = Uuid::parse(text);
  if (!id)
    throw AppError::not_found("视频换人任务不存在");
  return *id;
}

std::optional<std::string> load_draft_json(const db::Pool& pool, const std::string& project_id) {
  std::optional<DraftText> row = db::or_app_error(draft_error, [&] {
    return pool.query_one<DraftText>(
        "SELECT replacement_draft FROM projects WHERE id = ? AND type = ?", project_id,
        "replacement");
  });
  // A missing row is an error, while a row whose draft column is NULL gives none.
  if (!row)
    throw AppError::not_found("视频换人项目不存在");
  return row->text;
}

std::optional<ProjectDraft> decode_draft(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  try {
    ProjectDraft draft = draft_from_json(parse_document(*text));
    // Done on each decode, so callers find everyone in the people list, whatever the age of the
    // stored text.
    draft.import_legacy_person();
    return draft;
  } catch (const UnreadableRecord&) {
    // Replaces the reader's message, which names a JSON key, with one meant for the user.
    throw AppError::error("视频换人项目的数据无法读取");
  }
}

DraftFields draft_fields(const Workspace& workspace, const ProjectDraft& draft) {
  DraftFields fields{dump_json(to_json(draft)), derived_status(draft), std::nullopt};
  // Only a UUID may become a path segment; the import only ever writes canonical ids.
  if (const std::optional<Uuid> clip_id = Uuid::parse(draft.clip.id)) {
    // A failed check counts as no cover, so the key stays unset and the save goes on.
    std::error_code ignored;
    if (std::filesystem::exists(clip_folder(workspace, *clip_id) / kCoverFile, ignored))
      fields.cover_storage_key = clip_id->hyphenated() + "_cover.jpg";
  }
  return fields;
}

// The result refers into the draft passed in, so that draft must outlive it.
const ReplacementBatch& load_batch(const ProjectDraft& draft, std::string_view batch_id) {
  const Uuid id = parse_uuid(batch_id);
  // Compares parsed ids, not their spelling; a text that is no UUID has already thrown in
  // parse_uuid.
  if (!draft.batch || draft.batch->id != id)
    throw AppError::not_found("当前项目没有这条生成记录");
  return *draft.batch;
}

}  // namespace kivo::replacement
