#pragma once

#include <optional>
#include <string>

#include "db/row.hpp"

namespace kivo::db::models {

// A row of `projects`.
struct Project {
  std::string id;
  std::string name;
  std::string script;
  std::string status;
  std::optional<std::string> style_id;
  std::optional<std::string> narrator_voice_id;
  std::string aspect_ratio;
  std::string type;
  std::optional<std::string> cover_storage_key;
  std::string created_at;
  std::string updated_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static Project from_row(const Row& row);

  bool operator==(const Project&) const = default;
};

}  // namespace kivo::db::models
