#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// list_shots, add_shot, delete_shot, update_shot and reorder_shots.
void register_shot_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
