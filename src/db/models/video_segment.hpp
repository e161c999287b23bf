#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/row.hpp"

namespace kivo::db::models {

// A row of `video_segments`.
struct VideoSegment {
  std::string id;
  std::string project_id;
  std::int64_t group_index;
  // The JSON array as stored, not parsed.
  std::string shot_ids;
  std::optional<std::string> cloud_task_id;
  std::string status;
  std::optional<std::string> storage_key;
  std::optional<std::string> error;
  std::optional<std::string> prompt_hash;
  std::string created_at;
  std::string updated_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static VideoSegment from_row(const Row& row);

  bool operator==(const VideoSegment&) const = default;
};

}  // namespace kivo::db::models
