#include "services/shots/records.hpp"

#include <array>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/projects/records.hpp"
#include "support/error.hpp"

namespace kivo::shots {
namespace {

using db::models::Shot;
using db::models::ShotImage;

enum Lookup {
  kCharacters,
  kPrimaryImage,
  kNewestImage,
  kSelectedImage,
  kImageCount,
  kStyleName,
  kLookups
};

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
      out.clear();
    }
    return out;
  }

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
  db::Statement& run(Lookup lookup, std::string_view key) {
    auto& slot = statements_[lookup];
    if (!slot)
      slot.emplace(conn_.prepare(kLookupSql[lookup]));
    slot->reset();
    slot->bind(1, key);
    return *slot;
  }

  db::Connection& conn_;
  std::array<std::optional<db::Statement>, kLookups> statements_;
};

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

ShotOut shot_to_out_with(Lookups& lookups, const Shot& shot) {
  ShotOut out = copied_fields(shot);
  for (auto& [id, name] : lookups.characters(shot.id)) {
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
  std::optional<db::PooledConnection> conn;
  try {
    conn.emplace(pool.acquire());
  } catch (const db::Error&) {
    return copied_fields(shot);
  }
  Lookups lookups(**conn);
  return shot_to_out_with(lookups, shot);
}

std::optional<std::string> character_primary_key(const db::Pool& pool,
                                                 std::string_view character_id) {
  try {
    auto conn = pool.acquire();
    return Lookups(*conn).primary_key(character_id);
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

ShotImageOut image_to_out(const ShotImage& image) {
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

std::vector<ShotOut> list_shots(const db::Pool& pool, std::string_view project_id) {
  projects::require_project(pool, project_id);
  auto conn = db::or_app_error("查询分镜列表失败: ", [&] { return pool.acquire(); });
  const auto rows = db::or_app_error("查询分镜列表失败: ", [&] {
    return conn->query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                             project_id);
  });
  Lookups lookups(*conn);
  std::vector<ShotOut> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(shot_to_out_with(lookups, row));
  return out;
}

}  // namespace kivo::shots
