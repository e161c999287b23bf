#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "services/generation/character_reference.hpp"

namespace kivo::video {

using generation::CharacterReference;

// One shot of a video project as the planner reads it, with the characters and products bound
// to it ordered by name, then id.
struct ShotWithImage {
  std::string shot_id;
  std::int32_t idx = 0;
  // None for shots of the old storyboard form, which has no acts.
  std::optional<std::int64_t> act_index;
  // The act's fields are copied onto each of its shots and may differ between them.
  std::optional<std::string> act_title;
  std::optional<std::string> act_scene;
  std::optional<std::string> act_mood;
  std::string content;
  std::optional<std::string> shot_size;
  std::optional<std::string> camera;
  std::optional<std::string> audio;
  std::vector<CharacterReference> references;

  bool operator==(const ShotWithImage&) const = default;
};

// The project's shots in ascending "index", read on the given connection (and so inside its
// open transaction, if any). Two statements whatever the number of shots. Throws AppError.
std::vector<ShotWithImage> load_shots_with_images_in(db::Connection& conn,
                                                     std::string_view project_id);

// The same inside a read transaction of its own, so shots and references are seen at one moment.
std::vector<ShotWithImage> load_shots_with_images(const db::Pool& pool,
                                                  std::string_view project_id);

}  // namespace kivo::video
