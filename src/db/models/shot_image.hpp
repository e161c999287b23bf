#pragma once

#include <optional>
#include <span>
#include <string>

#include "db/row.hpp"
#include "support/json.hpp"

namespace kivo::db::models {

// A row of `shot_images`.
struct ShotImage {
  std::string id;
  std::string shot_id;
  std::string storage_key;
  std::optional<std::string> prompt;
  std::optional<json> params;
  bool is_selected;
  std::string created_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static ShotImage from_row(const Row& row);

  bool operator==(const ShotImage&) const = default;
};

// The records as a JSON array, keys in field order; compared to notice changes made meanwhile.
ojson to_json(std::span<const ShotImage> rows);

}  // namespace kivo::db::models
