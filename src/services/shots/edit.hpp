#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/shots/records.hpp"
#include "state/workspace.hpp"

namespace kivo::shots {

// The body of add_shot: both texts are stored as received.
struct ShotAdd {
  std::optional<std::string> content;  // none: the empty text
  std::optional<std::string> prompt;   // none: NULL
};

// Appends one shot after the project's highest number, in the act of its last shot.
ShotOut add_shot(const Workspace& workspace, std::string_view project_id, const ShotAdd& body);

// Deletes the shot with its images, image files and character bindings.
void delete_shot(const Workspace& workspace, std::string_view shot_id);

}  // namespace kivo::shots
