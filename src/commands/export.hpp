/*
 * Declares the export handlers, each of which takes the call's arguments and context and returns
 * one reply.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The project export commands.
app::Reply save_export_file(Args& args, app::CommandContext& context);
app::Reply export_comic_strip(Args& args, app::CommandContext& context);
app::Reply export_zip(Args& args, app::CommandContext& context);
app::Reply export_project_image(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
