#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// The video segment and film commands.
void register_video_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
