#pragma once

#include <optional>
#include <string>

#include "state/app_state.hpp"

namespace kivo::workspace {

// The open_workspace command: checks the token with the cloud service and that it belongs to
// the expected account, prepares the account's workspace once per run (folder choice, migration,
// repairs, built-in styles) and registers a session for it. Once a session exists the storyboard
// billing left unsettled by earlier runs is recovered in the background.
state::OpenedWorkspace open_workspace(state::AppState& state, const std::string& token,
                                      const std::string& expected_user_id,
                                      std::optional<bool> import_legacy);

}  // namespace kivo::workspace
