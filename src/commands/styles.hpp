#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// list_styles, create_style, update_style, delete_style, finalize_style and
// regenerate_style_preview.
void register_style_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
