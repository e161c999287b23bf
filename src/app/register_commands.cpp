/*
 * Hands one dispatcher to twelve group registrars, one after another, so that each command group
 * can add its handlers to it. Nothing is kept here and nothing is returned: the dispatcher passed
 * in carries the whole result.
 */
#include "app/register_commands.hpp"

#include "commands/characters.hpp"
#include "commands/export.hpp"
#include "commands/image_projects.hpp"
#include "commands/jobs.hpp"
#include "commands/projects.hpp"
#include "commands/shot_images.hpp"
#include "commands/shots.hpp"
#include "commands/styles.hpp"
#include "commands/video_replacement.hpp"
#include "commands/video_rewrite.hpp"
#include "commands/videos.hpp"
#include "commands/workspace.hpp"

namespace kivo::app {

// The dispatcher is borrowed for the length of the call. A new command group needs its header
// included above and its call added here.
void register_commands(Dispatcher& dispatcher) {
  commands::register_workspace_commands(dispatcher);
  commands::register_job_commands(dispatcher);
  commands::register_project_commands(dispatcher);
  commands::register_shot_commands(dispatcher);
  commands::register_export_commands(dispatcher);
  commands::register_character_commands(dispatcher);
  commands::register_shot_image_commands(dispatcher);
  commands::register_style_commands(dispatcher);
  commands::register_video_replacement_commands(dispatcher);
  commands::register_image_project_commands(dispatcher);
  commands::register_video_commands(dispatcher);
  commands::register_video_rewrite_commands(dispatcher);
}

}  // namespace kivo::app
