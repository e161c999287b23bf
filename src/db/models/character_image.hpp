#pragma once

#include <optional>
#include <string>

#include "db/row.hpp"
#include "support/json.hpp"

namespace kivo::db::models {

// A row of `character_images`.
struct CharacterImage {
  std::string id;
  std::string character_id;
  std::string storage_key;
  std::optional<std::string> prompt;
  std::optional<json> params;
  bool is_primary;
  std::string created_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static CharacterImage from_row(const Row& row);

  bool operator==(const CharacterImage&) const = default;
};

}  // namespace kivo::db::models
