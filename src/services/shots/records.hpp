#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/shot.hpp"
#include "db/models/shot_image.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::shots {

// One character bound to a shot, as the pages see it.
struct CharacterRefOut {
  std::string id;
  std::string name;
  std::optional<std::string> primary_image_storage_key;

  ojson to_json() const;
};

// A shot as the pages see it: all 22 keys, always present, in this order.
struct ShotOut {
  std::string id;
  std::string project_id;
  std::int32_t index = 0;
  std::string content;
  std::optional<std::string> prompt;
  std::optional<std::string> style_hint;
  std::optional<std::string> style_id;
  std::optional<std::string> style_name;
  std::string status;
  std::vector<std::string> character_ids;
  std::vector<CharacterRefOut> characters;
  std::optional<std::string> selected_image_storage_key;
  std::int64_t image_count = 0;
  std::optional<std::int64_t> act_index;
  std::optional<std::string> act_title;
  std::optional<std::string> act_scene;
  std::optional<std::string> act_mood;
  std::optional<std::string> shot_size;
  std::optional<std::string> camera;
  std::optional<std::string> audio;
  std::string created_at;
  std::string updated_at;

  ojson to_json() const;
};

// One image of a shot's history, as the pages see it.
struct ShotImageOut {
  std::string id;
  std::string storage_key;
  std::optional<std::string> prompt;
  std::optional<json> params;
  bool is_selected = false;
  std::string created_at;

  ojson to_json() const;
};

ojson to_json(std::span<const ShotOut> shots);

// The shot row: "分镜不存在" (not_found) when there is none.
db::models::Shot load_shot(const db::Pool& pool, std::string_view shot_id);

// Never fails: a secondary look-up that fails leaves its part empty.
ShotOut shot_to_out(const db::Pool& pool, const db::models::Shot& shot);
// The newest primary image of the character, else its newest image of any kind.
std::optional<std::string> character_primary_key(const db::Pool& pool,
                                                 std::string_view character_id);
ShotImageOut image_to_out(const db::models::ShotImage& image);
std::vector<ShotImageOut> images_to_out(std::span<const db::models::ShotImage> images);

// The project's shots in storyboard order.
std::vector<ShotOut> list_shots(const db::Pool& pool, std::string_view project_id);

}  // namespace kivo::shots
