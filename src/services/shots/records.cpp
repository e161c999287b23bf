/*
 * Turns shot and image rows into the records the pages receive, and those into JSON. A single shot
 * goes through Lookups, which runs a small query for each extra part; a project listing goes
 * through ProjectLookups, which reads the extras into maps up front and then answers from memory.
 * A change to what an extra part means has to be made on both paths. Failing to read the shot rows
 * themselves throws, while a failing extra only leaves a gap.
 */
#include "services/shots/records.hpp"

#include <array>
#include <unordered_map>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/in_transaction.hpp"
#include "services/project_base/lookup.hpp"
#include "support/error.hpp"

namespace kivo::shots {
namespace {

using db::models::Shot;
using db::models::ShotImage;

// Indexes both kLookupSql and the statement cache in Lookups, so the order must match that of the
// SQL texts. kLookups stays last, as it gives both arrays their size; an enumerator added without
// a text would compile and get an empty one.
enum Lookup {
  kCharacters,
  kPrimaryImage,
  kNewestImage,
  kSelectedImage,
  kImageCount,
  kStyleName,
  kLookups
};

// Each text takes one parameter, which run binds as number 1. In the image queries rowid decides
// between equal creation times.
constexpr std::array<std::string_view, kLookups> kLookupSql = {
    "SELECT c.id, c.name FROM characters c JOIN shot_characters sc ON sc.character_id = c.id "
    "WHERE sc.shot_id = ? ORDER BY c.name",
    "SELECT storage_key FROM character_images WHERE character_id = ? AND is_primary = 1 "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1",
    "SELECT storage_key FROM character_images WHERE character_id = ? "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1",
    "SELECT storage_key FROM shot_images WHERE id = ?",
    "SELECT COUNT(*) FROM shot_images WHERE shot_id = ?",
    "SELECT name FROM styles WHERE id = ?",
};

// The secondary look-ups of shot records. Each statement is prepared once and reused for every
// shot of a listing; each look-up still runs on its own, and one that fails leaves only its own
// part empty.
class Lookups {
 public:
  explicit Lookups(db::Connection& conn) : conn_(conn) {}

  std::vector<std::pair<std::string, std::string>> characters(std::string_view shot_id) {
    std::vector<std::pair<std::string, std::string>> out;
    try {
      auto& stmt = run(kCharacters, shot_id);
      while (stmt.step())
        out.emplace_back(stmt.row().text("id"), stmt.row().text("name"));
    } catch (const db::Error&) {
      // Drops the names read before the failure, so the list is either whole or empty.
      out.clear();
    }
    return out;
  }

  // Asks for the newest primary image and, only if there is no such row, for the newest image of
  // any kind. An error in the first query ends the search without trying the second.
  std::optional<std::string> primary_key(std::string_view character_id) {
    try {
      auto& primary = run(kPrimaryImage, character_id);
      if (primary.step())
        return primary.row().text("storage_key");
    } catch (const db::Error&) {
      return std::nullopt;
    }
    return first_text(kNewestImage, character_id);
  }

  // A missing row, a NULL column and a database error all come back as nullopt; the caller can't
  // tell them apart.
  std::optional<std::string> first_text(Lookup lookup, std::string_view key) {
    try {
      auto& stmt = run(lookup, key);
      if (stmt.step())
        return stmt.row().optional_text_at(0);
    } catch (const db::Error&) {
    }
    return std::nullopt;
  }

  std::int64_t image_count(std::string_view shot_id) {
    try {
      auto& stmt = run(kImageCount, shot_id);
      if (stmt.step())
        return stmt.row().int64_at(0);
    } catch (const db::Error&) {
    }
    return 0;
  }

 private:
  // Hands out the cached statement, bound and ready to step. The reference points to the shared
  // slot, so running the same look-up again resets rows that are still being read, while different
  // look-ups don't disturb each other.
  db::Statement& run(Lookup lookup, std::string_view key) {
    auto& slot = statements_[lookup];
    // A prepare that throws leaves the slot empty, so the next call tries again.
    if (!slot)
      slot.emplace(conn_.prepare(kLookupSql[lookup]));
    // SQLite refuses to bind a statement that has been stepped and not reset, so the reset has to
    // come first.
    slot->reset();
    slot->bind(1, key);
    return *slot;
  }

  // Borrowed: the connection must outlive this object and the statements it caches.
  db::Connection& conn_;
  std::array<std::optional<db::Statement>, kLookups> statements_;
};

ShotOut shot_to_out_with(Lookups& lookups, const Shot& shot) {
  ShotOut out{shot};
  for (auto& [id, name] : lookups.characters(shot.id)) {
    // The id is copied here and read by primary_key before the last line of the loop moves it
    // away.
    out.character_ids.push_back(id);
    auto key = lookups.primary_key(id);
    out.characters.push_back({std::move(id), std::move(name), std::move(key)});
  }
  if (shot.selected_image_id)
    out.selected_image_storage_key = lookups.first_text(kSelectedImage, *shot.selected_image_id);
  out.image_count = lookups.image_count(shot.id);
  if (shot.style_id)
    out.style_name = lookups.first_text(kStyleName, *shot.style_id);
  return out;
}

// The same secondary data for every shot of a project at once, each part from one statement,
// so a listing runs as many statements whatever the number of shots. A part whose statement
// fails stays empty, as a failed look-up leaves one shot's part empty.
class ProjectLookups {
 public:
  // All database work happens here. The object keeps no connection, and out() reads only the maps.
  ProjectLookups(db::Connection& conn, std::string_view project_id) {
    read(
        conn, project_id,
        "SELECT sc.shot_id AS shot, c.id AS id, c.name AS name FROM shot_characters sc "
        "JOIN characters c ON c.id = sc.character_id "
        "JOIN shots s ON s.id = sc.shot_id WHERE s.project_id = ? "
        "ORDER BY sc.shot_id, c.name, c.id",
        [&](const db::Row& row) {
          // The rows arrive sorted by name within a shot, so appending keeps that order; the
          // character id settles equal names.
          characters_[row.text("shot")].emplace_back(row.text("id"), row.text("name"));
        },
        [&] { characters_.clear(); });
    // Per character its primary images first, each kind newest first: the first row is the key.
    read(
        conn, project_id,
        "SELECT ci.character_id AS id, ci.storage_key AS storage_key FROM character_images ci "
        "WHERE ci.character_id IN (SELECT sc.character_id FROM shot_characters sc "
        "JOIN shots s ON s.id = sc.shot_id WHERE s.project_id = ?) "
        "ORDER BY ci.character_id, ci.is_primary = 1 DESC, ci.created_at DESC, ci.rowid DESC",
        [&](const db::Row& row) {
          // try_emplace keeps a character's first row and ignores the rest. Without a primary
          // image, the first row is the newest of the others.
          primary_keys_.try_emplace(row.text("id"), row.text("storage_key"));
        },
        [&] { primary_keys_.clear(); });
    read(
        conn, project_id,
        "SELECT s.id AS id, si.storage_key AS storage_key FROM shots s JOIN shot_images si ON "
        "si.id = "
        "s.selected_image_id WHERE s.project_id = ?",
        [&](const db::Row& row) {
          selected_keys_.emplace(row.text("id"), row.text("storage_key"));
        },
        [&] { selected_keys_.clear(); });
    // A shot without images forms no group and gets no entry; out() supplies the 0.
    read(
        conn, project_id,
        "SELECT si.shot_id AS id, COUNT(*) AS images FROM shot_images si WHERE si.shot_id IN "
        "(SELECT id FROM shots WHERE project_id = ?) GROUP BY si.shot_id",
        [&](const db::Row& row) { image_counts_.emplace(row.text("id"), row.int64("images")); },
        [&] { image_counts_.clear(); });
    read(
        conn, project_id,
        "SELECT s.id AS id, st.name AS name FROM shots s JOIN styles st ON st.id = s.style_id "
        "WHERE s.project_id = ?",
        [&](const db::Row& row) {
          style_names_.emplace(row.text("id"), row.optional_text("name"));
        },
        [&] { style_names_.clear(); });
  }

  ShotOut out(const Shot& shot) const {
    ShotOut out{shot};
    if (auto found = characters_.find(shot.id); found != characters_.end()) {
      for (const auto& [id, name] : found->second) {
        out.character_ids.push_back(id);
        out.characters.push_back({id, name, value_at(primary_keys_, id)});
      }
    }
    // Looked up by shot id, not image id: the statement has already followed selected_image_id to
    // the storage key.
    if (shot.selected_image_id)
      out.selected_image_storage_key = value_at(selected_keys_, shot.id);
    out.image_count = value_at(image_counts_, shot.id).value_or(0);
    // The map holds optionals, so value_at returns an optional inside another. value_or flattens
    // it: a missing entry and a NULL name both give no style name.
    if (shot.style_id)
      out.style_name = value_at(style_names_, shot.id).value_or(std::nullopt);
    return out;
  }

 private:
  // Steps one statement and passes each row to read_row. If it fails midway, forget clears the
  // map, so a half-read part never passes for a complete one. The error stops here, and the
  // constructor goes on with the next statement.
  template <class Read, class Forget>
  static void read(db::Connection& conn, std::string_view project_id, std::string_view sql,
                   Read read_row, Forget forget) {
    try {
      auto stmt = conn.prepare(sql);
      stmt.bind(1, project_id);
      while (stmt.step())
        read_row(stmt.row());
    } catch (const db::Error&) {
      forget();
    }
  }

  template <class Map>
  static std::optional<typename Map::mapped_type> value_at(const Map& map, const std::string& key) {
    if (auto found = map.find(key); found != map.end())
      return found->second;
    return std::nullopt;
  }

  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> characters_;
  std::unordered_map<std::string, std::string> primary_keys_;
  std::unordered_map<std::string, std::string> selected_keys_;
  std::unordered_map<std::string, std::int64_t> image_counts_;
  std::unordered_map<std::string, std::optional<std::string>> style_names_;
};

}  // namespace

ojson CharacterRefOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["name"] = name;
  out["primary_image_storage_key"] = or_null(primary_image_storage_key);
  return out;
}

ojson ShotOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["project_id"] = project_id;
  out["index"] = index;
  out["content"] = content;
  out["prompt"] = or_null(prompt);
  out["style_hint"] = or_null(style_hint);
  out["style_id"] = or_null(style_id);
  out["style_name"] = or_null(style_name);
  out["status"] = status;
  // Runs parallel to "characters": both lists are filled in the same loop, so equal positions mean
  // the same character.
  out["character_ids"] = character_ids;
  ojson refs = ojson::array();
  for (const auto& character : characters)
    refs.push_back(character.to_json());
  out["characters"] = std::move(refs);
  out["selected_image_storage_key"] = or_null(selected_image_storage_key);
  out["image_count"] = image_count;
  out["act_index"] = or_null(act_index);
  out["act_title"] = or_null(act_title);
  out["act_scene"] = or_null(act_scene);
  out["act_mood"] = or_null(act_mood);
  out["shot_size"] = or_null(shot_size);
  out["camera"] = or_null(camera);
  out["audio"] = or_null(audio);
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

ojson ShotImageOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["storage_key"] = storage_key;
  out["prompt"] = or_null(prompt);
  out["params"] = or_null(params);
  out["is_selected"] = is_selected;
  out["created_at"] = created_at;
  return out;
}

ojson to_json(std::span<const ShotOut> shots) {
  ojson out = ojson::array();
  for (const auto& shot : shots)
    out.push_back(shot.to_json());
  return out;
}

Shot load_shot(const db::Pool& pool, std::string_view shot_id) {
  auto shot = db::or_app_error("查询分镜失败: ", [&] {
    return pool.query_one<Shot>("SELECT * FROM shots WHERE id = ?", shot_id);
  });
  if (!shot)
    throw AppError::not_found("分镜不存在");
  return std::move(*shot);
}

ShotOut shot_to_out(const db::Pool& pool, const Shot& shot) {
  // Declared outside the try so that the connection lives through the look-ups. The try needs to
  // cover only the acquiring, because Lookups catches database errors itself.
  std::optional<db::PooledConnection> conn;
  try {
    conn.emplace(pool.acquire());
  } catch (const db::Error&) {
    // Without a connection the plain row goes out, with no characters, no style name and an image
    // count of 0.
    return {shot};
  }
  Lookups lookups(**conn);
  return shot_to_out_with(lookups, shot);
}

std::optional<std::string> character_primary_key(const db::Pool& pool,
                                                 std::string_view character_id) {
  try {
    auto conn = pool.acquire();
    // The temporary Lookups and its statements are destroyed at the end of this statement, before
    // the connection is given back.
    return Lookups(*conn).primary_key(character_id);
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

ShotImageOut image_to_out(const ShotImage& image) {
  return {image};
}

std::vector<ShotImageOut> images_to_out(std::span<const ShotImage> images) {
  std::vector<ShotImageOut> out;
  out.reserve(images.size());
  for (const auto& image : images)
    out.push_back(image_to_out(image));
  return out;
}

std::vector<ShotOut> list_shots(const db::Pool& pool, std::string_view project_id) {
  project_base::require_project(pool, project_id);
  auto conn = db::acquire(pool, "查询分镜列表失败: ");
  const auto rows = db::or_app_error("查询分镜列表失败: ", [&] {
    return conn->query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                             project_id);
  });
  // Built once for the whole listing; inside the loop it would run its five statements again for
  // each shot.
  const ProjectLookups lookups(*conn, project_id);
  std::vector<ShotOut> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(lookups.out(row));
  return out;
}

}  // namespace kivo::shots
