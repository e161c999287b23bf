#pragma once

#include <optional>
#include <string>

#include "services/projects/records.hpp"
#include "services/projects/view.hpp"
#include "state/workspace.hpp"
#include "support/args.hpp"
#include "support/json.hpp"

namespace kivo::projects {

// The new project's view.
ProjectOut create_project(const Workspace& workspace, const NewProject& body);

// Every project's view, most recently updated first. Starts a cover task for each video project
// still without a cover, without waiting for it.
ojson list_projects(const Workspace& workspace);

ProjectOut get_project(const Workspace& workspace, const std::string& project_id);

// The update body as the pages send it: only the style and the narrator voice tell null from
// absent.
struct ProjectUpdate {
  std::optional<std::string> name;
  std::optional<std::string> script;
  std::optional<std::string> status;
  std::optional<std::string> aspect_ratio;
  Field<std::string> style_id;
  Field<std::string> narrator_voice_id;
};

// The view after the change. Nothing is written unless every check passed.
ProjectOut update_project(const Workspace& workspace, const std::string& project_id,
                          const ProjectUpdate& body);

}  // namespace kivo::projects
