#pragma once

#include <optional>
#include <string>

#include "db/row.hpp"

namespace kivo::db::models {

// A row of `styles`.
struct Style {
  std::string id;
  std::string name;
  std::string prompt;
  std::string preview_storage_key;
  std::string type;
  std::string status;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static Style from_row(const Row& row);

  bool operator==(const Style&) const = default;
};

}  // namespace kivo::db::models
