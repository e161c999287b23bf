#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// create_project, list_projects, get_project, update_project and delete_project.
void register_project_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
