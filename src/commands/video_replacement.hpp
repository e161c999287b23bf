#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// get_replacement_project, save_replacement_project, adopt_replacement_draft,
// discard_replacement_draft, import_replacement_video, replacement_frame,
// prepare_replacement_video, select_replacement_people, submit_replacement_video,
// download_replacement_video, cache_replacement_segment, assemble_replacement_video and
// export_replacement_video.
void register_video_replacement_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
