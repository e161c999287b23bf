/*
 * Reads shots from rows and writes them out as JSON that can be compared with a later reading.
 * Both directions list the fields by hand, so a new column has to be added to each.
 */
#include "db/models/shot.hpp"

#include "support/json.hpp"

namespace kivo::db::models {

// Positional like the struct: start_ms and end_ms share a type, so swapping them would go
// unnoticed by the compiler.
Shot Shot::from_row(const Row& row) {
  return {
      row.text("id"),
      row.text("project_id"),
      row.int32("index"),
      row.text("content"),
      row.optional_text("prompt"),
      row.optional_text("style_hint"),
      row.optional_text("style_id"),
      row.text("status"),
      row.optional_text("selected_image_id"),
      row.optional_int64("act_index"),
      row.optional_text("act_title"),
      row.optional_text("act_scene"),
      row.optional_text("act_mood"),
      row.optional_text("shot_size"),
      row.optional_text("camera"),
      row.optional_text("audio"),
      row.int64("start_ms"),
      row.int64("end_ms"),
      row.text("created_at"),
      row.text("updated_at"),
  };
}

// No rows give an empty array, not null. A field left out here would let its changes pass
// unnoticed in a comparison.
ojson to_json(std::span<const Shot> rows) {
  ojson out = ojson::array();
  for (const auto& shot : rows) {
    ojson item = ojson::object();
    item["id"] = shot.id;
    item["project_id"] = shot.project_id;
    item["index"] = shot.index;
    item["content"] = shot.content;
    item["prompt"] = or_null(shot.prompt);
    item["style_hint"] = or_null(shot.style_hint);
    item["style_id"] = or_null(shot.style_id);
    item["status"] = shot.status;
    item["selected_image_id"] = or_null(shot.selected_image_id);
    // Tests for presence, not value: an act_index of 0 stays 0, and only NULL becomes null.
    item["act_index"] = or_null(shot.act_index);
    item["act_title"] = or_null(shot.act_title);
    item["act_scene"] = or_null(shot.act_scene);
    item["act_mood"] = or_null(shot.act_mood);
    item["shot_size"] = or_null(shot.shot_size);
    item["camera"] = or_null(shot.camera);
    item["audio"] = or_null(shot.audio);
    item["start_ms"] = shot.start_ms;
    item["end_ms"] = shot.end_ms;
    item["created_at"] = shot.created_at;
    item["updated_at"] = shot.updated_at;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kivo::db::models
