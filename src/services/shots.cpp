/*
 * Reads shots and their images from the database and shapes them for JSON output. A shot row is
 * first copied field by field, then completed with look-ups for its characters, selected image,
 * image count and style. Failures are treated in two ways: reading the project or the shot rows
 * goes through sql_step with a message prefix, while a database error in a look-up only leaves
 * that part empty. The small row structs exist for the query templates, which build them through
 * from_row. Listing runs all its look-ups on one connection.
 */
#include "services/shots.hpp"

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "services/shots_sql.hpp"
#include "support/error.hpp"

namespace kivo::shots {
namespace {

using db::models::Shot;
using db::models::ShotImage;

// Writes an absent value as JSON null, so the key is present in the output either way.
template <class T>
ojson nullable(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

struct NamedCharacter {
  std::string id;
  std::string name;
  static NamedCharacter from_row(const db::Row& row) { return {row.text("id"), row.text("name")}; }
};

struct StorageKey {
  std::string key;
  static StorageKey from_row(const db::Row& row) { return {row.text("storage_key")}; }
};

// Read by position, because the COUNT(*) column has no alias to ask for.
struct Count {
  std::int64_t value;
  static Count from_row(const db::Row& row) { return {row.int64_at(0)}; }
};

struct Name {
  std::string value;
  static Name from_row(const db::Row& row) { return {row.text("name")}; }
};

// Prefers the newest image flagged as primary and falls back to the newest image of any kind;
// rowid decides between images created at the same time. A character without images gives none.
std::optional<std::string> primary_key_on(db::Connection& conn, std::string_view character_id) {
  std::optional<StorageKey> found;
  try {
    found = conn.query_one<StorageKey>(
        "SELECT storage_key FROM character_images WHERE character_id = ? AND is_primary = 1 "
        "ORDER BY created_at DESC, rowid DESC LIMIT 1",
        character_id);
  } catch (const db::Error&) {
    // A failed query ends the search here; the fallback is only for a query that worked and found
    // no primary image.
    return std::nullopt;
  }
  if (found)
    return found->key;
  try {
    found = conn.query_one<StorageKey>(
        "SELECT storage_key FROM character_images WHERE character_id = ? "
        "ORDER BY created_at DESC, rowid DESC LIMIT 1",
        character_id);
  } catch (const db::Error&) {
    return std::nullopt;
  }
  return found ? std::optional(found->key) : std::nullopt;
}

// Each secondary look-up stands alone: one that fails leaves its own part empty.
template <class T, class Read>
T or_empty(Read&& read) {
  // Only database errors are absorbed; any other exception passes through. The empty value is an
  // empty list, no string or a count of 0, depending on T.
  try {
    return read();
  } catch (const db::Error&) {
    return T{};
  }
}

// Needs no database, which makes it the fallback of shot_to_out. Characters, style name, selected
// image key and image count keep their defaults here and are filled by shot_to_out_on.
ShotOut copied_fields(const Shot& shot) {
  ShotOut out;
  out.id = shot.id;
  out.project_id = shot.project_id;
  out.index = shot.index;
  out.content = shot.content;
  out.prompt = shot.prompt;
  out.style_hint = shot.style_hint;
  out.style_id = shot.style_id;
  out.status = shot.status;
  out.act_index = shot.act_index;
  out.act_title = shot.act_title;
  out.act_scene = shot.act_scene;
  out.act_mood = shot.act_mood;
  out.shot_size = shot.shot_size;
  out.camera = shot.camera;
  out.audio = shot.audio;
  out.created_at = shot.created_at;
  out.updated_at = shot.updated_at;
  return out;
}

// Works on a connection the caller already holds. A shot with two characters that both have a
// primary image, a selected image and a style takes six queries: one for the characters, two for
// their images, and one each for selected image, count and style.
ShotOut shot_to_out_on(db::Connection& conn, const Shot& shot) {
  ShotOut out = copied_fields(shot);
  // The inner join drops links whose character no longer exists.
  const auto characters = or_empty<std::vector<NamedCharacter>>([&] {
    return conn.query<NamedCharacter>(
        "SELECT c.id, c.name FROM characters c JOIN shot_characters sc "
        "ON sc.character_id = c.id WHERE sc.shot_id = ? ORDER BY c.name",
        shot.id);
  });
  for (const auto& character : characters) {
    // Both lists are filled in the same pass, so equal positions mean the same character.
    out.character_ids.push_back(character.id);
    out.characters.push_back({character.id, character.name, primary_key_on(conn, character.id)});
  }

  if (shot.selected_image_id) {
    out.selected_image_storage_key = or_empty<std::optional<std::string>>([&] {
      const auto found = conn.query_one<StorageKey>(
          "SELECT storage_key FROM shot_images WHERE id = ?", *shot.selected_image_id);
      // A selected id whose image row is gone gives no key, the same as no selection.
      return found ? std::optional(found->key) : std::nullopt;
    });
  }
  out.image_count = or_empty<std::int64_t>([&] {
    const auto found =
        conn.query_one<Count>("SELECT COUNT(*) FROM shot_images WHERE shot_id = ?", shot.id);
    return found ? found->value : 0;
  });
  if (shot.style_id) {
    out.style_name = or_empty<std::optional<std::string>>([&] {
      const auto found =
          conn.query_one<Name>("SELECT name FROM styles WHERE id = ?", *shot.style_id);
      return found ? std::optional(found->value) : std::nullopt;
    });
  }
  return out;
}

}  // namespace

ojson CharacterRefOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["name"] = name;
  out["primary_image_storage_key"] = nullable(primary_image_storage_key);
  return out;
}

ojson ShotOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["project_id"] = project_id;
  out["index"] = index;
  out["content"] = content;
  out["prompt"] = nullable(prompt);
  out["style_hint"] = nullable(style_hint);
  out["style_id"] = nullable(style_id);
  out["style_name"] = nullable(style_name);
  out["status"] = status;
  out["character_ids"] = character_ids;
  ojson refs = ojson::array();
  for (const auto& character : characters)
    refs.push_back(character.to_json());
  out["characters"] = std::move(refs);
  out["selected_image_storage_key"] = nullable(selected_image_storage_key);
  out["image_count"] = image_count;
  out["act_index"] = nullable(act_index);
  out["act_title"] = nullable(act_title);
  out["act_scene"] = nullable(act_scene);
  out["act_mood"] = nullable(act_mood);
  out["shot_size"] = nullable(shot_size);
  out["camera"] = nullable(camera);
  out["audio"] = nullable(audio);
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

ojson ShotImageOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["storage_key"] = storage_key;
  out["prompt"] = nullable(prompt);
  out["params"] = params ? ojson(*params) : ojson(nullptr);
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

// Returns nothing: it only checks that the project exists and throws not_found otherwise.
// Connection and statement are local to the lambda, so list_shots_inner does not hold them when it
// acquires its own connection.
void load_project(const db::Pool& pool, std::string_view project_id) {
  const bool exists = sql_step("查询项目失败: ", [&] {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    return stmt.step();
  });
  if (!exists)
    throw AppError::not_found("项目不存在");
}

// A missing shot is a not_found error, kept apart from a failed query, which goes through
// sql_step.
Shot load_shot(const db::Pool& pool, std::string_view shot_id) {
  auto shot = sql_step("查询分镜失败: ", [&] {
    return pool.query_one<Shot>("SELECT * FROM shots WHERE id = ?", shot_id);
  });
  if (!shot)
    throw AppError::not_found("分镜不存在");
  return std::move(*shot);
}

// When no connection can be had, the caller still gets the shot's own columns, without the
// looked-up parts.
ShotOut shot_to_out(const db::Pool& pool, const Shot& shot) {
  std::optional<db::PooledConnection> conn;
  try {
    conn.emplace(pool.acquire());
  } catch (const db::Error&) {
    return copied_fields(shot);
  }
  return shot_to_out_on(**conn, shot);
}

// None may mean no image or a database error; the caller cannot tell the two apart.
std::optional<std::string> character_primary_key(const db::Pool& pool,
                                                 std::string_view character_id) {
  try {
    auto conn = pool.acquire();
    return primary_key_on(*conn, character_id);
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

ShotImageOut image_to_out(const ShotImage& image) {
  // Filled by position, so the order here has to follow the member order of ShotImageOut.
  return {image.id,     image.storage_key, image.prompt,
          image.params, image.is_selected, image.created_at};
}

std::vector<ShotImageOut> images_to_out(std::span<const ShotImage> images) {
  std::vector<ShotImageOut> out;
  out.reserve(images.size());
  for (const auto& image : images)
    out.push_back(image_to_out(image));
  return out;
}

std::vector<ShotOut> list_shots_inner(const db::Pool& pool, std::string_view project_id) {
  // Checked first, so that an unknown project is an error while a project without shots gives an
  // empty list.
  load_project(pool, project_id);
  auto conn = sql_step("查询分镜列表失败: ", [&] { return pool.acquire(); });
  const auto rows = sql_step("查询分镜列表失败: ", [&] {
    // The column name is quoted because INDEX is an SQL keyword.
    return conn->query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                             project_id);
  });
  std::vector<ShotOut> out;
  out.reserve(rows.size());
  // Reuses the connection of the list query for every row instead of going through shot_to_out,
  // which would acquire one per shot.
  for (const auto& row : rows)
    out.push_back(shot_to_out_on(*conn, row));
  return out;
}

}  // namespace kivo::shots
