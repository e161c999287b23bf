/*
 * Reads shot images from rows and writes them as JSON for comparison, with is_selected included so
 * that a changed selection shows up.
 */
#include "db/models/shot_image.hpp"

#include "support/json.hpp"

namespace kivo::db::models {

ShotImage ShotImage::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("shot_id"),
      row.text("storage_key"),
      row.optional_text("prompt"),
      row.optional_json("params"),
      row.boolean("is_selected"),
      row.text("created_at"),
  };
}

// Rows keep the order of the span, so the same images in another order compare as different.
// Missing prompt or params still get their key, with null.
ojson to_json(std::span<const ShotImage> rows) {
  ojson out = ojson::array();
  for (const auto& image : rows) {
    ojson item = ojson::object();
    item["id"] = image.id;
    item["shot_id"] = image.shot_id;
    item["storage_key"] = image.storage_key;
    item["prompt"] = or_null(image.prompt);
    item["params"] = or_null(image.params);
    item["is_selected"] = image.is_selected;
    item["created_at"] = image.created_at;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kivo::db::models
