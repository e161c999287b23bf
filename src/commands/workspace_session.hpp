#pragma once

#include <string_view>

#include "app/dispatcher.hpp"
#include "state/workspace.hpp"

namespace kivo::commands {

// The workspace of the call's "workspaceSession"; a non-blank "token" or "refreshToken" must
// name the owner. Every refusal is the closed-workspace error, also when the call carried raw
// bytes instead of JSON.
Workspace resolve_workspace(const app::CommandContext& context);

// Ends the session of close_workspace; an id that is no UUID is refused, an unknown one is not.
void close_workspace_session(state::AppState& state, std::string_view session_id);

}  // namespace kivo::commands
