/*
 * Builds a CharacterReference from a database row by column name, leaving storage_key, voice_id
 * and product_size empty when the row has none.
 */
#include "services/generation/character_reference.hpp"

namespace kivo::generation {

CharacterReference CharacterReference::from_row(const db::Row& row) {
  return CharacterReference{
      .character_id = row.text("character_id"),
      .name = row.text("name"),
      .storage_key = row.optional_text("storage_key"),
      .voice_id = row.optional_text("voice_id"),
      .is_product = row.boolean("is_product"),
      .product_size = row.optional_text("product_size"),
  };
}

}  // namespace kivo::generation
