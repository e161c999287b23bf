/*
 * Supplies compact builders for the shots and character references that planner tests take as
 * input, plus a printer that makes failed comparisons of references readable. The builders fill
 * plain values and touch no file or database. References are made first and then attached to a
 * shot.
 */
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "services/video/planning/shots.hpp"

namespace kivo::generation {

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in a namespace
// associated with the type. Absent optional values print as "-", and the size appears only for
// products.
inline void PrintTo(const CharacterReference& r, std::ostream* out) {
  *out << "{" << r.character_id << ", " << r.name << ", key " << r.storage_key.value_or("-")
       << ", voice " << r.voice_id.value_or("-") << (r.is_product ? ", product " : "")
       << (r.is_product ? r.product_size.value_or("-") : "") << "}";
}

}  // namespace kivo::generation

namespace kivo::testkit {

// Shots and references for the planner, built in memory.

inline video::ShotWithImage video_shot(std::string id, int idx,
                                       std::optional<std::int64_t> act_index = std::nullopt,
                                       std::optional<std::string> act_title = std::nullopt) {
  video::ShotWithImage shot;
  shot.shot_id = id;
  shot.idx = idx;
  shot.act_index = act_index;
  shot.act_title = std::move(act_title);
  // The id doubles as the content, so a test can recognise a shot by its text. The move comes last
  // because shot_id still needs to copy the string.
  shot.content = std::move(id);
  return shot;
}

// A person never carries a product size, just as a product below never carries a voice.
inline video::CharacterReference person(std::string id, std::string name,
                                        std::optional<std::string> key = std::nullopt,
                                        std::optional<std::string> voice = std::nullopt) {
  return {.character_id = std::move(id),
          .name = std::move(name),
          .storage_key = std::move(key),
          .voice_id = std::move(voice),
          .is_product = false,
          .product_size = std::nullopt};
}

inline video::CharacterReference product(std::string id, std::string name,
                                         std::optional<std::string> key = std::nullopt,
                                         std::optional<std::string> size = std::nullopt) {
  return {.character_id = std::move(id),
          .name = std::move(name),
          .storage_key = std::move(key),
          .voice_id = std::nullopt,
          .is_product = true,
          .product_size = std::move(size)};
}

inline video::ShotWithImage with_references(video::ShotWithImage shot,
                                            std::vector<video::CharacterReference> references) {
  // Replaces whatever references the shot had; it does not append.
  shot.references = std::move(references);
  return shot;
}

}  // namespace kivo::testkit
