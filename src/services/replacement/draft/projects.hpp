#pragma once

#include <optional>
#include <string>

#include "services/replacement/draft/draft.hpp"
#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::replacement {

// A replacement project as the page opens it.
struct ReplacementProject {
  std::string name;
  std::optional<ProjectDraft> draft;  // adjusted to the clip folder, never written back
  bool source_available = true;

  ojson to_json() const;
};

ReplacementProject get_replacement_project(const Workspace& workspace,
                                           const std::string& project_id);

// Stores the page's whole draft. The clip record always comes from the clip folder or the
// stored draft; photos, a replaced batch and an abandoned clip folder are cleaned up after the
// row is written, and their failures do not fail the save.
void save_replacement_project(const Workspace& workspace, const std::string& project_id,
                              ProjectDraft draft);

// Turns a draft the pages kept in the browser into a project, once per clip: the project id,
// or none when the clip's folder is gone or its project has been deleted since.
std::optional<std::string> adopt_replacement_draft(const Workspace& workspace, ProjectDraft draft);

// Removes a freshly imported clip's folder unless a project's draft names the clip.
void discard_replacement_draft(const Workspace& workspace, const std::string& draft_id);

}  // namespace kivo::replacement
