/*
 * Loads a project's shots in film order, each with the characters and products it refers to. One
 * query reads the shots and a second reads the references of the whole project, which are then
 * handed out to their shots by id. Callers with a connection of their own use the variant that
 * takes it; the other takes one from the pool and wraps both reads in a transaction.
 */
#include "services/video/planning/shots.hpp"

#include <string>
#include <unordered_map>

#include "db/or_app_error.hpp"
#include "db/transaction.hpp"
#include "support/error.hpp"

namespace kivo::video {

namespace {

// The aliases must match the names that shot_from_row asks for. The quotes around index are needed
// because it is an SQL keyword, and the ORDER BY sets the order that planning starts from.
constexpr std::string_view kShotQuery =
    R"(SELECT id AS shot_id, "index" AS idx, act_index, act_title, act_scene, act_mood, content,
       shot_size, camera, audio
FROM shots WHERE project_id = ? ORDER BY "index")";

// The references of every shot of the project at once; within a shot the order is the one the
// per-shot reference query gives (name, then id).
constexpr std::string_view kReferenceQuery =
    R"(SELECT sc.shot_id, c.id AS character_id, c.name, COALESCE(
  (SELECT storage_key FROM character_images
   WHERE character_id = c.id AND is_primary = 1 ORDER BY created_at DESC, rowid DESC LIMIT 1),
  (SELECT storage_key FROM character_images
   WHERE character_id = c.id ORDER BY created_at DESC, rowid DESC LIMIT 1)) AS storage_key,
  CASE WHEN c.kind = 'person' THEN c.voice_id END AS voice_id,
  (c.kind = 'product') AS is_product, c.product_size
FROM shot_characters sc
JOIN shots s ON s.id = sc.shot_id
JOIN characters c ON c.id = sc.character_id
WHERE s.project_id = ?
ORDER BY sc.shot_id, c.name, c.id)";

// Shot id and content are read as required text, the descriptive columns as optional. The
// references stay empty until attach_references fills them.
ShotWithImage shot_from_row(const db::Row& row) {
  return ShotWithImage{
      .shot_id = row.text("shot_id"),
      .idx = row.int32("idx"),
      .act_index = row.optional_int64("act_index"),
      .act_title = row.optional_text("act_title"),
      .act_scene = row.optional_text("act_scene"),
      .act_mood = row.optional_text("act_mood"),
      .content = row.text("content"),
      .shot_size = row.optional_text("shot_size"),
      .camera = row.optional_text("camera"),
      .audio = row.optional_text("audio"),
      .references = {},
  };
}

std::vector<ShotWithImage> read_shots(db::Connection& conn, std::string_view project_id) {
  return db::or_app_error("查询分镜失败: ", [&] {
    db::Statement stmt = conn.prepare(kShotQuery);
    stmt.bind_all(project_id);
    std::vector<ShotWithImage> shots;
    while (stmt.step())
      shots.push_back(shot_from_row(stmt.row()));
    return shots;
  });
}

// Rows are appended as they arrive, so the query's order by name and then id becomes the order
// within each shot. A shot without characters keeps an empty list.
void attach_references(db::Connection& conn, std::string_view project_id,
                       std::vector<ShotWithImage>& shots) {
  // The keys are views of the shots' own ids and the values point into the vector, so the vector
  // must not grow or be reordered while this map is in use.
  std::unordered_map<std::string_view, ShotWithImage*> by_id;
  by_id.reserve(shots.size());
  for (ShotWithImage& shot : shots)
    by_id.emplace(shot.shot_id, &shot);
  db::or_app_error("读取角色参考图失败: ", [&] {
    db::Statement stmt = conn.prepare(kReferenceQuery);
    stmt.bind_all(project_id);
    while (stmt.step()) {
      const db::Row row = stmt.row();
      // The row holds the key of the newest primary image, else of the newest image. A character
      // with no image still gives a row, with a null key, and a voice is given only for a person.
      CharacterReference reference = CharacterReference::from_row(row);
      // Outside a transaction a shot may be added between the two reads; it is not part of this
      // one.
      if (auto it = by_id.find(row.text("shot_id")); it != by_id.end())
        it->second->references.push_back(std::move(reference));
    }
  });
}

}  // namespace

// Opens no transaction itself: the two reads agree with each other only if the caller has one open
// on this connection.
std::vector<ShotWithImage> load_shots_with_images_in(db::Connection& conn,
                                                     std::string_view project_id) {
  std::vector<ShotWithImage> shots = read_shots(conn, project_id);
  // Without shots there is nothing to attach to, so the second query is skipped.
  if (!shots.empty())
    attach_references(conn, project_id, shots);
  return shots;
}

std::vector<ShotWithImage> load_shots_with_images(const db::Pool& pool,
                                                  std::string_view project_id) {
  constexpr std::string_view kReadFailed = "读取分镜失败: ";
  // Optionals, because both are created inside the error wrapper yet must outlive it. The
  // transaction is declared second so that it is destroyed first, while its connection still
  // exists.
  std::optional<db::PooledConnection> conn;
  std::optional<db::Transaction> tx;
  db::or_app_error(kReadFailed, [&] {
    conn.emplace(pool.acquire());
    tx.emplace(**conn);
  });
  // Outside the wrapper, since each read already adds its own message to a failure. If it throws,
  // the transaction ends without a commit.
  std::vector<ShotWithImage> shots = load_shots_with_images_in(**conn, project_id);
  db::or_app_error(kReadFailed, [&] { tx->commit(); });
  return shots;
}

}  // namespace kivo::video
