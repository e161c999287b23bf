#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// get_replacement_project, save_replacement_project, adopt_replacement_draft,
// discard_replacement_draft, import_replacement_video and replacement_frame.
void register_video_replacement_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
