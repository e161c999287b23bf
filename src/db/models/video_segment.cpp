/*
 * Builds a video segment from a row; cloud_task_id, storage_key, error and prompt_hash may be
 * NULL, and an absent value stays distinct from empty text.
 */
#include "db/models/video_segment.hpp"

namespace kivo::db::models {

VideoSegment VideoSegment::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("project_id"),
      row.int64("group_index"),
      row.text("shot_ids"),
      row.optional_text("cloud_task_id"),
      row.text("status"),
      row.optional_text("storage_key"),
      row.optional_text("error"),
      row.optional_text("prompt_hash"),
      row.text("created_at"),
      row.text("updated_at"),
  };
}

}  // namespace kivo::db::models
