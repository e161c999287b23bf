/*
 * Deletes a replacement project's row and then the folder of its clip. delete_project takes both
 * locks, loads the stored text, has read_draft reduce it to a clip id and two flags, and refuses
 * while a submission or an unpaused batch is present. The draft is examined directly as JSON,
 * without building the full draft type. A database error stops the deletion, whereas a folder that
 * cannot be removed is only logged.
 */
#include "services/replacement/deletion.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/replacement/locks.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace kivo::replacement {
namespace {

// What deletion needs to know of a stored draft.
struct DraftFacts {
  Uuid clip_id;
  bool has_submission = false;
  bool has_running_batch = false;
};

struct DraftColumn {
  std::optional<std::string> text;
  static DraftColumn from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

// The database's own wording goes to the log, and the user gets one general message for reading
// and saving alike.
AppError draft_error(const db::Error& e) {
  log::core().warn("视频换人项目读写失败: {}", e.what());
  return AppError::error("暂时无法读取或保存视频换人项目，请重试");
}

AppError unreadable_draft() {
  return AppError::error("视频换人项目的数据无法读取");
}

std::optional<std::string> load_draft_json(const db::Pool& pool, const std::string& project_id) {
  std::optional<DraftColumn> row;
  db::or_app_error(draft_error, [&] {
    row = pool.query_one<DraftColumn>(
        "SELECT replacement_draft FROM projects WHERE id = ? AND type = ?", project_id,
        "replacement");
  });
  // No row means no replacement project under this id. A row without text is not an error and is
  // passed on as none.
  if (!row)
    throw AppError::not_found("视频换人项目不存在");
  return row->text;
}

// 0 to 4294967295 pass; -1, 1.5 and 4294967296 do not.
bool is_whole32(const json& value) {
  return value.is_number_unsigned() &&
         value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

// Reads the draft's shape as far as deletion relies on it; a document that is not a draft at
// all is refused rather than guessed at.
std::optional<DraftFacts> read_draft(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  const auto draft = parse_json_strict(*text);
  if (!draft || !draft->is_object())
    throw unreadable_draft();
  // Shots and duration never reach the facts; they are checked only as evidence that the document
  // is a draft.
  const auto clip = draft->find("clip");
  const auto shots = draft->find("shots");
  const auto duration = draft->find("duration");
  if (clip == draft->end() || !clip->is_object() || shots == draft->end() || !shots->is_array() ||
      duration == draft->end() || !is_whole32(*duration))
    throw unreadable_draft();
  const auto clip_id = clip->find("id");
  // A missing id, one that is not a string and one that does not parse all become none and share
  // the refusal below.
  const auto id = clip_id != clip->end() && clip_id->is_string()
                      ? Uuid::parse(clip_id->get<std::string>())
                      : std::nullopt;
  if (!id)
    throw unreadable_draft();

  DraftFacts facts{.clip_id = *id};
  // Absent and null both mean no submission; anything else that is not an object is refused.
  if (const auto submission = draft->find("submission"); submission != draft->end()) {
    if (!submission->is_object() && !submission->is_null())
      throw unreadable_draft();
    facts.has_submission = submission->is_object();
  }
  if (const auto batch = draft->find("batch"); batch != draft->end()) {
    if (!batch->is_object())
      throw unreadable_draft();
    const auto paused = batch->find("paused");
    if (paused != batch->end() && !paused->is_boolean())
      throw unreadable_draft();
    // A batch without "paused" counts as running and blocks deletion; only an explicit true lets
    // it through.
    facts.has_running_batch = paused == batch->end() || !paused->get<bool>();
  }
  return facts;
}

// Only the parsed clip id names the folder, so the removal stays inside the feature's folder.
void remove_clip(const Workspace& workspace, const Uuid& clip_id) {
  // With an error code, remove_all reports file system errors without throwing. The row is already
  // gone by now, so a failure costs a leftover folder and not the deletion.
  std::error_code ec;
  std::filesystem::remove_all(workspace.video_replacement_dir / clip_id.hyphenated(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::core().warn("删除视频换人素材失败: {}", ec.message());
}

}  // namespace

// Both locks are taken before the draft is read and kept to the end, so code that changes drafts
// under them cannot slip a submission in between the check and the deletion.
void delete_project(const Workspace& workspace, const std::string& project_id) {
  const auto files = FILES().acquire();
  const auto drafts = PROJECT_FILES().acquire();

  const std::optional<DraftFacts> draft = read_draft(load_draft_json(*workspace.pool, project_id));
  if (draft && (draft->has_submission || draft->has_running_batch))
    throw AppError::error("请先打开项目确认提交结果，再删除项目");
  // The row goes first: if this throws, the clip's folder is still there for the project that
  // remains.
  db::or_app_error(draft_error, [&] {
    workspace.pool->execute("DELETE FROM projects WHERE id = ? AND type = ?", project_id,
                            "replacement");
  });
  if (draft)
    remove_clip(workspace, draft->clip_id);
}

}  // namespace kivo::replacement
