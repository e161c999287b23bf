#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// ping, ping_db, open_external, open_workspace and close_workspace.
void register_workspace_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
