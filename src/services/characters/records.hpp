#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/character.hpp"
#include "db/models/character_image.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::characters {

// The columns of the Character row type, for every statement that reads one.
inline constexpr std::string_view kCharacterColumns =
    "id, name, age, gender, appearance, kind, product_size, style_id, voice_id, status, error, "
    "created_at, updated_at";

// One sheet as the pages see it; the character id and request parameters stay behind.
struct CharacterImageOut : db::models::CharacterImage {
  ojson to_json() const;
};

// A character as the pages see it: its row, less updated_at and the generation bookkeeping, with
// its style's name, primary sheet and number of sheets.
struct CharacterOut : db::models::Character {
  std::optional<std::string> style_name = {};
  std::optional<CharacterImageOut> primary_image = {};
  std::int64_t image_count = 0;

  // The keys in the order the pages know; absent values as null.
  ojson to_json() const;
};

// AppError "角色不存在" (not_found) or "查询角色失败: …".
db::models::Character load_character(const db::Pool& pool, std::string_view character_id);

// The newest flagged sheet, else the newest sheet; none also when a lookup fails.
std::optional<db::models::CharacterImage> primary_image(const db::Pool& pool,
                                                        std::string_view character_id);

CharacterImageOut image_to_out(const db::models::CharacterImage& image);

// Never fails: a failed lookup leaves its field empty (no image, no style name, a count of 0).
CharacterOut to_out(const db::Pool& pool, const db::models::Character& character);

CharacterOut get_character(const db::Pool& pool, std::string_view character_id);

// Every character of both kinds, most recently edited first.
std::vector<CharacterOut> list_characters(const db::Pool& pool);

ojson to_json(const std::vector<CharacterOut>& characters);
ojson to_json(const std::vector<CharacterImageOut>& images);

}  // namespace kivo::characters
