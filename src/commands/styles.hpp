#pragma once

#include <optional>
#include <string>

#include "services/styles/records.hpp"
#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::commands::styles {

ojson list_styles(const Workspace& workspace);

// The new style, still generating its preview in the background.
kivo::styles::StyleOut create_style_inner(const Workspace& workspace, const std::string& name,
                                          const std::string& prompt,
                                          const std::optional<std::string>& token);

kivo::styles::StyleOut update_style_inner(const Workspace& workspace, const std::string& style_id,
                                          const kivo::styles::StyleChanges& changes);

void delete_style(const Workspace& workspace, const std::string& style_id);

// Saves a pending style whose preview is on disk; a name that is not blank replaces the stored
// one.
kivo::styles::StyleOut finalize_style_inner(const Workspace& workspace, const std::string& style_id,
                                            const std::optional<std::string>& name);

// Starts a new preview of a style that is not generating one already.
kivo::styles::StyleOut regenerate_style_preview_inner(const Workspace& workspace,
                                                      const std::string& style_id,
                                                      const std::optional<std::string>& token);

}  // namespace kivo::commands::styles

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// list_styles, create_style, update_style, delete_style, finalize_style and
// regenerate_style_preview.
void register_style_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
