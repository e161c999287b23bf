/*
 * Builds a video clip from a row, its values laid out three to a line in field order.
 */
#include "db/models/video_clip.hpp"

namespace kivo::db::models {

VideoClip VideoClip::from_row(const Row& row) {
  return {
      row.text("id"),         row.text("project_id"), row.text("storage_key"),
      row.real("duration"),   row.text("format"),     row.optional_text("params"),
      row.text("created_at"),
  };
}

}  // namespace kivo::db::models
