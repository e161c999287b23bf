#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// save_export_file, export_comic_strip, export_zip and export_project_image.
void register_export_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
