#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// get_image_project, save_image_project, save_image_project_references and
// generate_project_image.
void register_image_project_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
