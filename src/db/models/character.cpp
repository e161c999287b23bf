/*
 * Reads a character by column name, so the query may select its columns in any order.
 */
#include "db/models/character.hpp"

namespace kivo::db::models {

// Values fill the fields by position: two swapped text lines would still compile.
Character Character::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("name"),
      row.optional_text("age"),
      row.optional_text("gender"),
      row.text("appearance"),
      row.text("kind"),
      row.optional_text("product_size"),
      row.optional_text("style_id"),
      row.optional_text("voice_id"),
      row.text("status"),
      row.optional_text("error"),
      row.text("created_at"),
      row.text("updated_at"),
  };
}

}  // namespace kivo::db::models
