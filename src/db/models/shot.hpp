#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "db/row.hpp"
#include "support/json.hpp"

namespace kivo::db::models {

// A row of `shots`.
struct Shot {
  std::string id;
  std::string project_id;
  std::int32_t index;
  std::string content;
  std::optional<std::string> prompt;
  std::optional<std::string> style_hint;
  std::optional<std::string> style_id;
  std::string status;
  std::optional<std::string> selected_image_id;
  std::optional<std::int64_t> act_index;
  std::optional<std::string> act_title;
  std::optional<std::string> act_scene;
  std::optional<std::string> act_mood;
  std::optional<std::string> shot_size;
  std::optional<std::string> camera;
  std::optional<std::string> audio;
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::string created_at;
  std::string updated_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static Shot from_row(const Row& row);

  bool operator==(const Shot&) const = default;
};

// The records as a JSON array, keys in field order; compared to notice changes made meanwhile.
ojson to_json(std::span<const Shot> rows);

}  // namespace kivo::db::models
