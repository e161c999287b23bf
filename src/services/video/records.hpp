#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/video_clip.hpp"
#include "db/models/video_segment.hpp"
#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::video {

// A segment as the pages see it; "idle" entries stand for planned groups without a usable row.
struct VideoSegmentOut {
  std::string id;
  std::int64_t group_index = 0;
  std::vector<std::string> shot_ids;
  std::string status;
  std::optional<std::string> storage_key;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;

  // Stored shot_ids that are not a JSON array of strings read as none.
  static VideoSegmentOut from_row(const db::models::VideoSegment& row);
  ojson to_json() const;
};

// A joined film as the pages see it: its row, less the project and the parameters.
struct VideoClipOut : db::models::VideoClip {
  ojson to_json() const;
};

// One entry per stored segment with a group, and for a video project one per planned group,
// in ascending group index. Reads at one moment; writes nothing. Throws AppError.
std::vector<VideoSegmentOut> list_video_segments(const Workspace& workspace,
                                                 std::string_view project_id);

// The project's films, newest first. Throws AppError.
std::vector<VideoClipOut> list_video_clips(const Workspace& workspace, std::string_view project_id);

}  // namespace kivo::video
