#pragma once

#include <string>

#include "state/workspace.hpp"

namespace kivo::replacement {

// Deletes a replacement project and then its clip's work folder, under the feature's file and
// draft locks (waiting for them). A project whose submission or running batch may still produce
// a result is refused. AppError as the feature words its draft failures.
void delete_project(const Workspace& workspace, const std::string& project_id);

}  // namespace kivo::replacement
