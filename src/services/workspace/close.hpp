#pragma once

#include <string_view>

#include "state/app_state.hpp"

namespace kivo::workspace {

// Ends the session of close_workspace; an id that is no UUID is refused, an unknown one is not.
void close_session(state::AppState& state, std::string_view session_id);

}  // namespace kivo::workspace
