#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// The character library: records, edits, reference sources, sheets and their lifecycle.
void register_character_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
