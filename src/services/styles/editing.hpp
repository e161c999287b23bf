#pragma once

#include <optional>
#include <string>

#include "services/styles/records.hpp"
#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::styles {

// Every style as the pages list them.
ojson list_styles(const Workspace& workspace);

// The new style, still generating its preview in the background.
StyleOut create_style(const Workspace& workspace, const std::string& name,
                      const std::string& prompt, const std::optional<std::string>& token);

StyleOut update_style(const Workspace& workspace, const std::string& style_id,
                      const StyleChanges& changes);

void delete_style(const Workspace& workspace, const std::string& style_id);

// Saves a pending style whose preview is on disk; a name that is not blank replaces the stored
// one.
StyleOut finalize_style(const Workspace& workspace, const std::string& style_id,
                        const std::optional<std::string>& name);

// Starts a new preview of a style that is not generating one already.
StyleOut regenerate_style_preview(const Workspace& workspace, const std::string& style_id,
                                  const std::optional<std::string>& token);

}  // namespace kivo::styles
