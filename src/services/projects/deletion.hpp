#pragma once

#include <string>

#include "state/workspace.hpp"

namespace kivo::projects {

// Deletes a project of any type with everything it owns: rows first, then its files, so a
// failed deletion never leaves a project whose media are gone. AppError "项目不存在"
// (not_found) and the failures of each type's branch.
void delete_project(const Workspace& workspace, const std::string& project_id);

}  // namespace kivo::projects
