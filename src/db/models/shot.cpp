#include "db/models/shot.hpp"

namespace kivo::db::models {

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

ojson to_json(std::span<const Shot> rows) {
  ojson out = ojson::array();
  for (const auto& shot : rows) {
    ojson item = ojson::object();
    item["id"] = shot.id;
    item["project_id"] = shot.project_id;
    item["index"] = shot.index;
    item["content"] = shot.content;
    item["prompt"] = shot.prompt ? ojson(*shot.prompt) : ojson(nullptr);
    item["style_hint"] = shot.style_hint ? ojson(*shot.style_hint) : ojson(nullptr);
    item["style_id"] = shot.style_id ? ojson(*shot.style_id) : ojson(nullptr);
    item["status"] = shot.status;
    item["selected_image_id"] =
        shot.selected_image_id ? ojson(*shot.selected_image_id) : ojson(nullptr);
    item["act_index"] = shot.act_index ? ojson(*shot.act_index) : ojson(nullptr);
    item["act_title"] = shot.act_title ? ojson(*shot.act_title) : ojson(nullptr);
    item["act_scene"] = shot.act_scene ? ojson(*shot.act_scene) : ojson(nullptr);
    item["act_mood"] = shot.act_mood ? ojson(*shot.act_mood) : ojson(nullptr);
    item["shot_size"] = shot.shot_size ? ojson(*shot.shot_size) : ojson(nullptr);
    item["camera"] = shot.camera ? ojson(*shot.camera) : ojson(nullptr);
    item["audio"] = shot.audio ? ojson(*shot.audio) : ojson(nullptr);
    item["start_ms"] = shot.start_ms;
    item["end_ms"] = shot.end_ms;
    item["created_at"] = shot.created_at;
    item["updated_at"] = shot.updated_at;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kivo::db::models
