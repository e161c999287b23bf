/*
 * Maps a project row to its struct, looking columns up by name but filling fields by position, so
 * a new field needs its line at the same place.
 */
#include "db/models/project.hpp"

namespace kivo::db::models {

Project Project::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("name"),
      row.text("script"),
      row.text("status"),
      row.optional_text("style_id"),
      row.optional_text("narrator_voice_id"),
      row.text("aspect_ratio"),
      row.text("type"),
      row.optional_text("cover_storage_key"),
      row.text("created_at"),
      row.text("updated_at"),
  };
}

}  // namespace kivo::db::models
