#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// upload_shot_image, select_shot_image, list_shot_images, generate_shot and regenerate_shot.
void register_shot_image_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
