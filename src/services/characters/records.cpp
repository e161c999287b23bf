/*
 * Reads character and image rows and turns them into the records and JSON that the pages receive.
 * load_character fetches the bare row, and to_out adds the style name, primary image and image
 * count through separate lookups. A failure to read the character itself is thrown, while a failed
 * extra lookup only leaves its field empty, so one bad lookup does not hide a character.
 */
#include "services/characters/records.hpp"

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/styles/records.hpp"
#include "support/error.hpp"

namespace kivo::characters {
namespace {

using db::models::Character;
using db::models::CharacterImage;

// Reads the first column by position, so the COUNT(*) needs no alias.
struct Count {
  std::int64_t value = 0;
  static Count from_row(const db::Row& row) { return {row.int64_at(0)}; }
};

// The tail holds everything after the table name; values belong in its placeholders, not in the
// text.
std::string select_characters(std::string_view tail) {
  return "SELECT " + std::string(kCharacterColumns) + " FROM characters " + std::string(tail);
}

// A result of 0 means either no images or a failed lookup; callers cannot tell them apart.
std::int64_t image_count(const db::Pool& pool, std::string_view character_id) {
  try {
    const auto count = pool.query_one<Count>(
        "SELECT COUNT(*) FROM character_images WHERE character_id = ?", character_id);
    return count ? count->value : 0;
  } catch (const db::Error&) {
    return 0;
  }
}

}  // namespace

ojson CharacterImageOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["storage_key"] = storage_key;
  out["prompt"] = or_null(prompt);
  out["is_primary"] = is_primary;
  out["created_at"] = created_at;
  return out;
}

ojson CharacterOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["name"] = name;
  out["age"] = or_null(age);
  out["gender"] = or_null(gender);
  out["appearance"] = appearance;
  out["kind"] = kind;
  out["product_size"] = or_null(product_size);
  out["style_id"] = or_null(style_id);
  out["style_name"] = or_null(style_name);
  out["voice_id"] = or_null(voice_id);
  // The explicit ojson(nullptr) gives both branches one type, and the key stays present when there
  // is no image.
  out["primary_image"] = primary_image ? primary_image->to_json() : ojson(nullptr);
  out["image_count"] = image_count;
  out["status"] = status;
  out["error"] = or_null(error);
  out["created_at"] = created_at;
  return out;
}

Character load_character(const db::Pool& pool, std::string_view character_id) {
  std::optional<Character> character = db::or_app_error("查询角色失败: ", [&] {
    return pool.query_one<Character>(select_characters("WHERE id = ?"), character_id);
  });
  if (!character)
    throw AppError::not_found("角色不存在");
  return *std::move(character);
}

std::optional<CharacterImage> primary_image(const db::Pool& pool, std::string_view character_id) {
  try {
    // The order settles duplicates: of two flagged images the later created_at wins, and at equal
    // times the higher rowid.
    auto flagged = pool.query_one<CharacterImage>(
        "SELECT * FROM character_images WHERE character_id = ? AND is_primary = 1 ORDER BY "
        "created_at DESC, rowid DESC LIMIT 1",
        character_id);
    if (flagged)
      return flagged;
    return pool.query_one<CharacterImage>(
        "SELECT * FROM character_images WHERE character_id = ? ORDER BY created_at DESC, rowid "
        "DESC LIMIT 1",
        character_id);
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

CharacterImageOut image_to_out(const CharacterImage& image) {
  return {image};
}

CharacterOut to_out(const db::Pool& pool, const Character& character) {
  const auto primary = primary_image(pool, character.id);
  // Filled by position: the base row, then style name, primary image and count. A new field in
  // CharacterOut must keep this order.
  return {character, styles::style_name(pool, character.style_id),
          primary ? std::optional(image_to_out(*primary)) : std::nullopt,
          image_count(pool, character.id)};
}

CharacterOut get_character(const db::Pool& pool, std::string_view character_id) {
  return to_out(pool, load_character(pool, character_id));
}

std::vector<CharacterOut> list_characters(const db::Pool& pool) {
  const std::vector<Character> rows = db::or_app_error("查询角色列表失败: ", [&] {
    // Creation time and then rowid break ties, so characters edited in the same second keep a
    // stable order.
    return pool.query<Character>(
        select_characters("ORDER BY updated_at DESC, created_at DESC, rowid"));
  });
  std::vector<CharacterOut> out;
  out.reserve(rows.size());
  // Each row costs at least two more queries, one for the image and one for the count.
  for (const Character& row : rows)
    out.push_back(to_out(pool, row));
  return out;
}

// An empty list gives an empty array, not null.
ojson to_json(const std::vector<CharacterOut>& characters) {
  ojson out = ojson::array();
  for (const CharacterOut& character : characters)
    out.push_back(character.to_json());
  return out;
}

ojson to_json(const std::vector<CharacterImageOut>& images) {
  ojson out = ojson::array();
  for (const CharacterImageOut& image : images)
    out.push_back(image.to_json());
  return out;
}

}  // namespace kivo::characters
