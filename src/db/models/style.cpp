/*
 * Builds a style from a row; only error may be NULL, and any other NULL column throws.
 */
#include "db/models/style.hpp"

namespace kivo::db::models {

Style Style::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("name"),
      row.text("prompt"),
      row.text("preview_storage_key"),
      row.text("type"),
      row.text("status"),
      row.optional_text("error"),
      row.text("created_at"),
      row.text("updated_at"),
  };
}

}  // namespace kivo::db::models
