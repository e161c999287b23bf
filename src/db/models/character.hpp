#pragma once

#include <optional>
#include <string>

#include "db/row.hpp"

namespace kivo::db::models {

// A row of `characters`.
struct Character {
  std::string id;
  std::string name;
  std::optional<std::string> age;
  std::optional<std::string> gender;
  std::string appearance;
  std::string kind;
  std::optional<std::string> product_size;
  std::optional<std::string> style_id;
  std::optional<std::string> voice_id;
  std::string status;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static Character from_row(const Row& row);

  bool operator==(const Character&) const = default;
};

}  // namespace kivo::db::models
