/*
 * Adds and deletes single shots. add_shot picks the next number, copies the last shot's act and
 * camera fields and inserts the row in one write transaction, then reads the shot back after the
 * commit. delete_shot collects the image keys first, then deletes the row and finally the files.
 */
#include "services/shots/edit.hpp"

#include "db/in_transaction.hpp"
#include "services/project_base/lookup.hpp"
#include "services/storage/media_store.hpp"
#include "support/ids.hpp"

namespace kivo::shots {
namespace {

using db::models::Shot;

struct Index {
  std::int64_t value;
  static Index from_row(const db::Row& row) { return {row.int64("index")}; }
};

struct StorageKey {
  std::string key;
  static StorageKey from_row(const db::Row& row) { return {row.text("storage_key")}; }
};

}  // namespace

ShotOut add_shot(const Workspace& workspace, std::string_view project_id, const ShotAdd& body) {
  const db::Pool& pool = *workspace.pool;
  project_base::require_project(pool, project_id);

  const std::string id = new_id();
  // Reading the highest number and inserting under one write lock keeps two adds to the same
  // project from taking the same number.
  db::in_write_transaction(pool, {.commit = "新增分镜失败: "}, [&](db::Connection& conn) {
    const auto highest = db::or_app_error("查询分镜序号失败: ", [&] {
      return conn.query_one<Index>(
          "SELECT \"index\" FROM shots WHERE project_id = ? ORDER BY \"index\" DESC LIMIT 1",
          project_id);
    });
    // An empty project starts at 0. Gaps are not filled: after 0, 1 and 4 comes 5.
    const std::int64_t index = highest ? highest->value + 1 : 0;
    const auto last = db::or_app_error("查询末镜失败: ", [&] {
      return conn.query_one<Shot>(
          "SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\" DESC LIMIT 1", project_id);
    });
    // Takes a pointer to an optional member of Shot. In an empty project there is no last shot, so
    // each copied column is stored as NULL.
    const auto copied = [&](auto member) { return last ? (*last).*member : std::nullopt; };
    db::or_app_error("新增分镜失败: ", [&] {
      conn.execute(
          "INSERT INTO shots (id, project_id, \"index\", content, prompt, status, act_index, "
          "act_title, act_scene, act_mood, shot_size, camera, audio) "
          "VALUES (?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?)",
          id, project_id, index, body.content.value_or(""), body.prompt, copied(&Shot::act_index),
          copied(&Shot::act_title), copied(&Shot::act_scene), copied(&Shot::act_mood),
          copied(&Shot::shot_size), copied(&Shot::camera), copied(&Shot::audio));
    });
  });
  // Read again because the INSERT does not set every field of the record, the times among them.
  return shot_to_out(pool, load_shot(pool, id));
}

void delete_shot(const Workspace& workspace, std::string_view shot_id) {
  const db::Pool& pool = *workspace.pool;
  const Shot shot = load_shot(pool, shot_id);
  // This must come before the DELETE: the image rows go with the shot, and the file keys would go
  // with them.
  const auto images = db::or_app_error("收集分镜图失败: ", [&] {
    return pool.query<StorageKey>("SELECT storage_key FROM shot_images WHERE shot_id = ?", shot.id);
  });
  db::or_app_error("删除分镜失败: ",
                   [&] { pool.execute("DELETE FROM shots WHERE id = ?", shot.id); });
  // Files go only once no row names them any more; a stored key is still checked before it is
  // turned into a path.
  for (const auto& image : images)
    storage::delete_image(workspace.storage_dir, image.key);
}

}  // namespace kivo::shots
