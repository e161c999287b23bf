#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/characters/records.hpp"
#include "state/workspace.hpp"

namespace kivo::characters {

// Primary first, then oldest first.
std::vector<CharacterImageOut> list_character_images(const Workspace& workspace,
                                                     std::string_view character_id);

// Makes the image the character's only primary one, in any status.
CharacterImageOut set_primary_character_image(const Workspace& workspace,
                                              std::string_view character_id,
                                              std::string_view image_id);

// Removes the image, then its file once the removal is committed; the oldest remaining image
// inherits a primary flag. A saved product keeps at least one image and a generating product
// keeps them all.
void delete_character_image(const Workspace& workspace, std::string_view character_id,
                            std::string_view image_id);

// Saves a 'pending' character whose primary sheet is on disk: it becomes 'active'.
CharacterOut finalize_character(const Workspace& workspace, std::string_view character_id);

// Starts a new sheet for a character that is not generating; an active one returns to 'active'
// whatever the outcome.
CharacterOut regenerate_character_image(const Workspace& workspace, std::string_view character_id,
                                        const std::optional<std::string>& token);

// Removes the character with its images, sources and shot bindings, then its files. While a
// sheet is being made only a person without clothing sources can be removed.
void delete_character(const Workspace& workspace, std::string_view character_id);

}  // namespace kivo::characters
