#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/generation/shot_generation.hpp"
#include "services/shots/records.hpp"
#include "state/workspace.hpp"

namespace kivo::shots {

// Stores an uploaded picture and makes it the shot's selected image; the shot becomes
// "replaced". The name's extension must be png, jpg, jpeg or webp (any case), the bytes not
// empty; they are not decoded.
ShotImageOut upload_shot_image(const Workspace& workspace, std::string_view shot_id,
                               std::string_view bytes, const std::string& filename);

// Makes an image of the shot's history its selection; a "pending" shot becomes "generated".
ShotImageOut select_shot_image(const Workspace& workspace, std::string_view shot_id,
                               std::string_view image_id);

// The shot's whole history: the selected image first, then newest first.
std::vector<ShotImageOut> list_shot_images(const Workspace& workspace, std::string_view shot_id);

// Generates a new selected image for the shot. The project must have an active style with a
// prompt that is not blank, even when the shot has a style of its own; its prompt fills the
// options' project style prompt.
ShotImageOut generate_shot_image(const Workspace& workspace, std::string_view shot_id,
                                 generation::GenParams options,
                                 const std::optional<std::string>& token);

}  // namespace kivo::shots
