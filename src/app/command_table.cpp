/*
 * Holds the table of commands the pages can call and finds a row by name. A row gives the handler,
 * the form of its answer, when the workspace is resolved, which login tokens the handler reads and
 * whether it runs as a task. The dispatcher copies the rows and enforces them: a handler marked
 * last must ask for its workspace, and one marked none must not. The size 71 stands here and in
 * the header; a surplus row doesn't compile, while a missing one leaves an entry with an empty
 * name and a null handler.
 */
#include "app/command_table.hpp"

#include <algorithm>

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
namespace {

using enum AnswerForm;
using enum WorkspaceAt;
// LoginTokens gets aliases instead of a using enum, because its none would clash with the none of
// WorkspaceAt that the rows use bare. A row marked token may read "token" but not "refreshToken":
// the dispatcher forbids the second key before the handler runs, so a handler that starts to read
// it needs its row changed too.
constexpr LoginTokens token = LoginTokens::token;
// For handlers that read both keys, such as generate_videos; neither key is forbidden to them.
constexpr LoginTokens token_and_refresh = LoginTokens::token_and_refresh;
// Same as leaving the column out. Rows spell it when they also set the column after it, since the
// values are positional: ping names no_token just to reach at_once. The handler may read neither
// key, yet in a command with a workspace the owner check still looks at both.
constexpr LoginTokens no_token = LoginTokens::none;
// Runs the handler inside the dispatch call, on the caller's thread, so a slow handler would hold
// up the caller. Rows that leave this column out run as a task.
constexpr Answer at_once = Answer::at_once;

}  // namespace

// The replacement commands, rewrite_video_act and ping_db report a closed session before any bad
// argument; the others read their arguments first.
const std::array<Command, 71> kCommands = {{
    {"ping", commands::ping, text, none, no_token, at_once},
    {"ping_db", commands::ping_db, number, first},
    {"open_external", commands::open_external, null, none, no_token, at_once},
    {"discard_replacement_draft", commands::discard_replacement_draft, null, first},
    {"export_replacement_video", commands::export_replacement_video, text_or_null, first},
    {"download_replacement_video", commands::download_replacement_video, null, first,
     token_and_refresh},
    {"assemble_replacement_video", commands::assemble_replacement_video, number, first},
    {"cache_replacement_segment", commands::cache_replacement_segment, null, first,
     token_and_refresh},
    {"submit_replacement_video", commands::submit_replacement_video, record, first, token},
    {"select_replacement_people", commands::select_replacement_people, list, first},
    {"prepare_replacement_video", commands::prepare_replacement_video, null, first},
    {"replacement_frame", commands::replacement_frame, bytes, first},
    {"adopt_replacement_draft", commands::adopt_replacement_draft, text_or_null, first},
    {"save_replacement_project", commands::save_replacement_project, null, first},
    {"get_replacement_project", commands::get_replacement_project, record, first},
    {"import_replacement_video", commands::import_replacement_video, record_or_null, first},
    {"list_video_clips", commands::list_video_clips, list, last},
    {"export_video_segment", commands::export_video_segment, text_or_null, last},
    {"export_video_clip", commands::export_video_clip, text_or_null, last},
    {"export_video", commands::export_video, record, last},
    {"list_video_segments", commands::list_video_segments, list, last},
    {"rewrite_video_act", commands::rewrite_video_act, record, first, token},
    {"regenerate_video_segment", commands::regenerate_video_segment, record, last,
     token_and_refresh},
    {"generate_videos", commands::generate_videos, record, last, token_and_refresh},
    {"save_export_file", commands::save_export_file, text_or_null, last},
    {"export_comic_strip", commands::export_comic_strip, record, last},
    {"export_zip", commands::export_zip, record, last},
    {"finalize_character", commands::finalize_character, record, last},
    {"regenerate_character_image", commands::regenerate_character_image, record, last, token},
    {"regenerate_shot", commands::generate_shot, record, last, token},
    {"generate_shot", commands::generate_shot, record, last, token},
    {"list_active_jobs", commands::list_active_jobs, list, last},
    {"get_job", commands::get_job, record, last},
    {"generate_batch", commands::generate_batch, record, last, token},
    {"split_storyboard", commands::split_storyboard, record, last, token},
    {"delete_style", commands::delete_style, null, last},
    {"update_style", commands::update_style, record, last},
    {"finalize_style", commands::finalize_style, record, last},
    {"regenerate_style_preview", commands::regenerate_style_preview, record, last, token},
    {"create_style", commands::create_style, record, last, token},
    {"list_styles", commands::list_styles, list, last},
    {"delete_character_image", commands::delete_character_image, null, last},
    {"set_primary_character_image", commands::set_primary_character_image, record, last},
    {"list_clothing_sources", commands::list_clothing_sources, list, last},
    {"list_product_sources", commands::list_product_sources, list, last},
    {"list_character_images", commands::list_character_images, list, last},
    {"delete_character", commands::delete_character, null, last},
    {"update_character", commands::update_character, record, last},
    {"create_character", commands::create_character, record, last, token},
    {"get_character", commands::get_character, record, last},
    {"list_characters", commands::list_characters, list, last},
    {"upload_shot_image", commands::upload_shot_image, record, last},
    {"select_shot_image", commands::select_shot_image, record, last},
    {"list_shot_images", commands::list_shot_images, list, last},
    {"delete_shot", commands::delete_shot, null, last},
    {"update_shot", commands::update_shot, record, last},
    {"reorder_shots", commands::reorder_shots, list, last},
    {"add_shot", commands::add_shot, record, last},
    {"list_shots", commands::list_shots, list, last},
    {"export_project_image", commands::export_project_image, text_or_null, last},
    {"generate_project_image", commands::generate_project_image, record, last, token},
    {"save_image_project_references", commands::save_image_project_references, record, last},
    {"save_image_project", commands::save_image_project, null, last},
    {"get_image_project", commands::get_image_project, record, last},
    {"delete_project", commands::delete_project, null, last},
    {"update_project", commands::update_project, record, last},
    {"get_project", commands::get_project, record, last},
    {"create_project", commands::create_project, record, last},
    {"list_projects", commands::list_projects, list, last},
    {"close_workspace", commands::close_workspace, null, none, no_token, at_once},
    {"open_workspace", commands::open_workspace, record, none, token},
}};

const Command* find_command(std::string_view name) {
  const auto it = std::ranges::find(kCommands, name, &Command::name);
  // The pointer leads into the static table, so it stays valid for the whole run and is not the
  // caller's to free.
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace kivo::app
