/*
 * Builds a character image from a row; the list must follow the struct's field order, whatever the
 * query's column order.
 */
#include "db/models/character_image.hpp"

namespace kivo::db::models {

CharacterImage CharacterImage::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("character_id"),
      row.text("storage_key"),
      row.optional_text("prompt"),
      row.optional_json("params"),
      row.boolean("is_primary"),
      row.text("created_at"),
  };
}

}  // namespace kivo::db::models
