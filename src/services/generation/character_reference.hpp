#pragma once

#include <optional>
#include <string>

#include "db/row.hpp"

namespace kivo::generation {

// One character or product bound to a shot, with the picture that stands for it.
struct CharacterReference {
  std::string character_id;
  std::string name;
  // The newest primary image, else the newest image; none when the character has no image.
  std::optional<std::string> storage_key;
  // Only persons carry a voice.
  std::optional<std::string> voice_id;
  bool is_product = false;
  std::optional<std::string> product_size;

  // A row with the columns character_id, name, storage_key, voice_id, is_product, product_size.
  static CharacterReference from_row(const db::Row& row);

  bool operator==(const CharacterReference&) const = default;
};

// Two references stand for the same picture when they name the same character or share a
// storage key; a group sends each picture once.
inline bool same_reference(const CharacterReference& a, const CharacterReference& b) {
  return a.character_id == b.character_id ||
         (a.storage_key && b.storage_key && *a.storage_key == *b.storage_key);
}

}  // namespace kivo::generation
