#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// The act rewrite after a moderation refusal.
void register_video_rewrite_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
