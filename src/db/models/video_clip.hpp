#pragma once

#include <optional>
#include <string>

#include "db/row.hpp"

namespace kivo::db::models {

// A row of `video_clips`.
struct VideoClip {
  std::string id;
  std::string project_id;
  std::string storage_key;
  // Seconds.
  double duration;
  std::string format;
  // Kept as stored, not parsed.
  std::optional<std::string> params;
  std::string created_at;

  // Throws db::Error when a column is missing or NULL where a value is required.
  static VideoClip from_row(const Row& row);

  bool operator==(const VideoClip&) const = default;
};

}  // namespace kivo::db::models
