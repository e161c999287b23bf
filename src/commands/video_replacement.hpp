/*
 * Gives the replacement commands one common signature: a call's Args and CommandContext go in by
 * reference and a Reply comes out. The include has to stay, because it brings Args, Reply and
 * CommandContext into reach of these declarations. A new command here should keep the same shape
 * as its neighbours.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The video-replacement commands.
app::Reply get_replacement_project(Args& args, app::CommandContext& context);
app::Reply save_replacement_project(Args& args, app::CommandContext& context);
app::Reply adopt_replacement_draft(Args& args, app::CommandContext& context);
app::Reply discard_replacement_draft(Args& args, app::CommandContext& context);
app::Reply import_replacement_video(Args& args, app::CommandContext& context);
app::Reply prepare_replacement_video(Args& args, app::CommandContext& context);
app::Reply replacement_frame(Args& args, app::CommandContext& context);
app::Reply select_replacement_people(Args& args, app::CommandContext& context);
app::Reply submit_replacement_video(Args& args, app::CommandContext& context);
app::Reply download_replacement_video(Args& args, app::CommandContext& context);
app::Reply cache_replacement_segment(Args& args, app::CommandContext& context);
app::Reply assemble_replacement_video(Args& args, app::CommandContext& context);
app::Reply export_replacement_video(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
