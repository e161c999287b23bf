/*
 * Replaces an act's shots with their rewritten texts, all or nothing, then removes image files
 * left without a user. The act is read again and compared with the snapshot taken before the model
 * was asked, so an edit made during that wait wins over the rewrite. Files are handled after the
 * commit, in a second transaction, because a deleted file cannot be rolled back with the rows.
 */
#include "services/video/rewrite/apply.hpp"

#include <algorithm>
#include <optional>

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/transaction.hpp"
#include "services/storage/media_store.hpp"
#include "services/storyboard/audio.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::video::rewrite {
namespace {

using db::models::Shot;

constexpr std::string_view kSaveFailed = "保存改写结果失败";

// Every table that names files of the media store.
constexpr std::string_view kKeyUsesSql =
    "SELECT (SELECT COUNT(*) FROM shot_images WHERE storage_key = ?1)"
    " + (SELECT COUNT(*) FROM character_images WHERE storage_key = ?1)"
    " + (SELECT COUNT(*) FROM styles WHERE preview_storage_key = ?1)"
    " + (SELECT COUNT(*) FROM projects WHERE cover_storage_key = ?1)"
    " + (SELECT COUNT(*) FROM image_project_outputs WHERE storage_key = ?1)"
    " + (SELECT COUNT(*) FROM video_segments WHERE storage_key = ?1)"
    " + (SELECT COUNT(*) FROM video_clips WHERE storage_key = ?1)"
    " + (SELECT COUNT(*) FROM audio_tracks WHERE storage_key = ?1)";

// Fills all with the project's shots and returns those the snapshot names, in their present order.
// They are matched by id, so a deleted shot is simply absent and shows up as a difference in the
// comparison.
std::vector<Shot> current_act(db::Connection& conn, const RewriteSnapshot& snapshot,
                              std::vector<Shot>& all) {
  db::or_app_error(db::message_only("读取最新分镜失败"), [&] {
    all = conn.query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                           snapshot.project_id);
  });
  std::vector<Shot> act;
  for (const auto& shot : all) {
    if (std::ranges::find(snapshot.shots, shot.id, &Shot::id) != snapshot.shots.end())
      act.push_back(shot);
  }
  return act;
}

void ensure_unchanged(db::Connection& conn, const RewriteSnapshot& snapshot) {
  std::vector<Shot> all;
  const auto act = current_act(conn, snapshot, all);
  const auto images = images_for(conn, act);
  const auto bindings = bindings_for(conn, act);
  // The structure covers the whole project, so a shot added or moved in another act also refuses
  // the write. The lists compare by position, which works because both sides come from queries
  // with the same ordering.
  const bool unchanged = structure(all) == snapshot.structure &&
                         db::models::to_json(act) == db::models::to_json(snapshot.shots) &&
                         db::models::to_json(images) == db::models::to_json(snapshot.images) &&
                         bindings == snapshot.bindings;
  if (!unchanged)
    throw AppError::error("改写期间本幕脚本或角色选择已变化，已保留最新内容，请重新操作");
}

void write_shot(db::Connection& conn, const std::string& project_id, const Shot& shot,
                const RewrittenShot& rewritten) {
  const auto trimmed = [](const std::string& value) { return std::string(text::trim(value)); };
  db::or_app_error(db::message_only(kSaveFailed), [&] {
    // The selected image is cleared before the image rows are deleted, so the shot does not point
    // at a row that is gone.
    conn.execute(
        "UPDATE shots SET act_scene = ?, act_mood = ?, shot_size = ?, camera = ?, content = ?, "
        "audio = ?, selected_image_id = NULL, status = 'pending', "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ? AND project_id = ?",
        trimmed(rewritten.scene), trimmed(rewritten.mood), trimmed(rewritten.shot_size),
        trimmed(rewritten.camera), trimmed(rewritten.visual),
        storyboard::format_shot_audio(rewritten.audio.sfx, rewritten.audio.dialogue), shot.id,
        project_id);
  });
  // Only rows go here. The snapshot still holds their storage keys, which the cleanup needs after
  // the commit.
  db::or_app_error(db::message_only("清理本幕历史图片失败"),
                   [&] { conn.execute("DELETE FROM shot_images WHERE shot_id = ?", shot.id); });
  db::or_app_error(db::message_only("清除本幕角色选择失败"),
                   [&] { conn.execute("DELETE FROM shot_characters WHERE shot_id = ?", shot.id); });
}

// Counted and removed under the write lock, so no writer can start naming a file between its
// count and its removal. Any failure keeps the files.
void remove_orphaned_images(const db::Pool& pool, const std::filesystem::path& storage_dir,
                            const std::vector<db::models::ShotImage>& images) {
  try {
    auto conn = pool.acquire();
    // Held only for its lock: nothing is written to the database, so there is no commit.
    db::Transaction hold(*conn, db::Transaction::Mode::immediate);
    auto count = conn->prepare(kKeyUsesSql);
    for (const auto& image : images) {
      count.reset();
      count.bind_all(image.storage_key);
      // The eight counts are added up, so a picture that also serves as a project cover gives 1
      // and stays. The act's own rows no longer count, as their deletion is already committed.
      if (count.step() && count.row().int64_at(0) == 0)
        storage::delete_image(storage_dir, image.storage_key);
    }
  } catch (const db::Error&) {
    // The files not yet counted stay; an orphan costs space, a wrong removal loses a picture.
  }
}

}  // namespace

void apply(const db::Pool& pool, const std::filesystem::path& storage_dir,
           const RewriteSnapshot& snapshot, std::span<const RewrittenShot> parsed) {
  {
    // Declared before tx, so the transaction ends while its connection still exists. Both are gone
    // at the end of this block, before the cleanup asks the pool for a connection and the write
    // lock.
    std::optional<db::PooledConnection> conn;
    std::optional<db::Transaction> tx;
    db::or_app_error(db::message_only(kSaveFailed), [&] {
      conn.emplace(pool.acquire());
      tx.emplace(**conn);
      // A write first, so this transaction holds the write lock from its first read on.
      (*conn)->execute("UPDATE projects SET updated_at = updated_at WHERE id = ?",
                       snapshot.project_id);
    });
    ensure_unchanged(**conn, snapshot);
    // Shots are paired by position; rewrite_with has already made sure that both lists are equally
    // long.
    for (std::size_t i = 0; i < snapshot.shots.size() && i < parsed.size(); ++i)
      write_shot(**conn, snapshot.project_id, snapshot.shots[i], parsed[i]);
    db::or_app_error(db::message_only(kSaveFailed), [&] {
      (*conn)->execute(
          "UPDATE projects SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
          snapshot.project_id);
      // Committed inside the wrapper, so a failing commit is also reported as a failed save.
      tx->commit();
    });
  }
  // The snapshot's images are exactly the rows just deleted, as ensure_unchanged has compared
  // them.
  remove_orphaned_images(pool, storage_dir, snapshot.images);
}

}  // namespace kivo::video::rewrite
