#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/shots/records.hpp"
#include "state/workspace.hpp"
#include "support/args.hpp"

namespace kivo::shots {

// The body of update_shot. `Field`s tell absent (unchanged) from null (cleared); the plain
// optionals treat null like absent.
struct ShotUpdate {
  std::optional<std::string> content;
  Field<std::string> prompt;
  Field<std::string> style_hint;
  Field<std::string> style_id;
  std::optional<std::vector<std::string>> character_ids;
  Field<std::string> shot_size;
  Field<std::string> camera;
  Field<std::string> audio;
  std::optional<std::string> act_title;
  Field<std::string> act_scene;
  Field<std::string> act_mood;
};

// Trimmed of Unicode white space; blank gives none.
std::optional<std::string> norm_text(const std::optional<std::string>& text);

// Edits one shot in one transaction and answers it as read back afterwards.
ShotOut update_shot(const Workspace& workspace, std::string_view shot_id, const ShotUpdate& body);

}  // namespace kivo::shots
