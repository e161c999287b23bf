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

// A shot as the pages see it: its row, less the selected image's id and the times, with what the
// look-ups add. All 22 keys, always present.
struct ShotOut : db::models::Shot {
  std::optional<std::string> style_name = {};
  std::vector<std::string> character_ids = {};
  std::vector<CharacterRefOut> characters = {};
  std::optional<std::string> selected_image_storage_key = {};
  std::int64_t image_count = 0;

  ojson to_json() const;
};

// One image of a shot's history, as the pages see it; the shot id stays behind.
struct ShotImageOut : db::models::ShotImage {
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
