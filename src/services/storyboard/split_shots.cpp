#include "services/storyboard/split_shots.hpp"

#include "db/in_transaction.hpp"
#include "providers/cloud_llm.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"

namespace kivo::storyboard {
namespace {

std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  return text;
}

// The storage keys of every file the project's storyboard owns; a segment that never finished
// names none.
void require_project(db::Connection& conn, std::string_view project_id) {
  const bool exists = db::or_app_error("查询项目失败: ", [&] {
    auto stmt = conn.prepare("SELECT 1 FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    return stmt.step();
  });
  if (!exists)
    throw AppError::error("项目不存在");
}

std::vector<std::string> delete_project_shots(db::Connection& conn, std::string_view project_id) {
  require_project(conn, project_id);

  std::vector<std::string> keys = db::or_app_error("收集旧分镜图失败: ", [&] {
    std::vector<std::string> found;
    auto stmt = conn.prepare(
        "SELECT si.storage_key FROM shot_images si JOIN shots s ON si.shot_id = s.id "
        "WHERE s.project_id = ? UNION ALL "
        "SELECT storage_key FROM video_segments WHERE project_id = ? UNION ALL "
        "SELECT storage_key FROM video_clips WHERE project_id = ?");
    stmt.bind_all(project_id, project_id, project_id);
    while (stmt.step())
      if (auto key = stmt.row().optional_text_at(0))
        found.push_back(std::move(*key));
    return found;
  });

  db::or_app_error("清旧分镜失败: ",
                   [&] { conn.execute("DELETE FROM shots WHERE project_id = ?", project_id); });
  db::or_app_error("清旧视频分段失败: ", [&] {
    conn.execute("DELETE FROM video_segments WHERE project_id = ?", project_id);
  });
  db::or_app_error("清旧成片失败: ", [&] {
    conn.execute("DELETE FROM video_clips WHERE project_id = ?", project_id);
  });
  return keys;
}

void insert_shots(db::Connection& conn, std::string_view project_id,
                  const std::vector<NewShotRow>& rows) {
  db::or_app_error("写入分镜失败: ", [&] {
    auto stmt = conn.prepare(
        "INSERT INTO shots (id, project_id, \"index\", content, prompt, status, start_ms, end_ms, "
        "act_index, act_title, act_scene, act_mood, shot_size, camera, audio) "
        "VALUES (?, ?, ?, ?, ?, 'pending', 0, 0, ?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const NewShotRow& row = rows[i];
      stmt.bind_all(new_id(), project_id, static_cast<std::int64_t>(i), row.content, row.prompt,
                    row.act_index, row.act_title, row.act_scene, row.act_mood, row.shot_size,
                    row.camera, row.audio);
      while (stmt.step()) {
      }
      stmt.reset();
    }
  });
}

constexpr std::string_view kSettlementCancelled = "本次分镜结算已取消，请重新生成";

// What the saving transaction would refuse is refused before the charge too, so a request that
// cannot be saved is not charged at all.
void check_savable(const db::Pool& pool, std::string_view project_id, const Uuid& request_id) {
  auto conn = db::acquire(pool, "查询项目失败: ");
  require_project(*conn, project_id);
  const bool open = db::or_app_error("记录分镜结算失败: ", [&] {
    auto stmt = conn->prepare(
        "SELECT 1 FROM storyboard_settlements WHERE request_id = ? AND committed = 0");
    stmt.bind_all(request_id.hyphenated());
    return stmt.step();
  });
  if (!open)
    throw AppError::error(std::string(kSettlementCancelled));
}

// Only a request whose row is still open may be saved: recovery may have abandoned (and voided)
// it while the model was answering.
void mark_saved(db::Connection& conn, const Uuid& request_id) {
  const std::int64_t changed = db::or_app_error("记录分镜结算失败: ", [&] {
    return conn.execute(
        "UPDATE storyboard_settlements SET committed = 1 WHERE request_id = ? AND committed = 0",
        request_id.hyphenated());
  });
  if (changed == 0)
    throw AppError::error(std::string(kSettlementCancelled));
}

}  // namespace

std::vector<NewShotRow> flatten_acts(const std::vector<ActDraft>& acts) {
  std::vector<NewShotRow> rows;
  for (std::size_t act = 0; act < acts.size(); ++act) {
    const ActDraft& draft = acts[act];
    for (const VideoShotDraft& shot : draft.shots) {
      rows.push_back({.act_index = static_cast<std::int64_t>(act),
                      .content = shot.visual,
                      .prompt = std::nullopt,
                      .act_title = draft.title,
                      .act_scene = shot.scene ? shot.scene : draft.scene,
                      .act_mood = shot.mood ? shot.mood : draft.mood,
                      .shot_size = unless_empty(shot.shot_size),
                      .camera = unless_empty(shot.camera),
                      .audio = shot.audio});
    }
  }
  return rows;
}

std::vector<NewShotRow> comic_rows(const std::vector<ShotDraft>& acts) {
  std::vector<NewShotRow> rows;
  for (const ShotDraft& act : acts)
    rows.push_back({.content = act.content});
  return rows;
}

void replace_shots(const db::Pool& pool, const std::filesystem::path& storage_dir,
                   std::string_view project_id, const std::vector<NewShotRow>& rows,
                   const Uuid& request_id, std::string_view access_token) {
  check_savable(pool, project_id, request_id);
  // Charged before the write lock is taken: the billing call may take seconds, and other writers
  // give up after the busy time-out. A storyboard is still saved only once charged; a save that
  // fails after the charge leaves the request open, and its settlement voids the charge.
  cloud_llm::storyboard_billing(request_id, access_token, cloud_llm::BillingAction::charge);
  const std::vector<std::string> old_files = db::in_write_transaction(
      pool, {"开启分镜事务失败: ", "提交分镜失败: "}, [&](db::Connection& conn) {
        auto files = delete_project_shots(conn, project_id);
        insert_shots(conn, project_id, rows);
        mark_saved(conn, request_id);
        return files;
      });
  for (const std::string& key : old_files)
    storage::delete_image(storage_dir, key);
}

}  // namespace kivo::storyboard
