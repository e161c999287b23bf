/*
 * Declares the art style handlers, which share one signature whether or not they read arguments.
 * Each one returns a reply built from the answer of a style service.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The art style commands.
app::Reply list_styles(Args& args, app::CommandContext& context);
app::Reply create_style(Args& args, app::CommandContext& context);
app::Reply update_style(Args& args, app::CommandContext& context);
app::Reply delete_style(Args& args, app::CommandContext& context);
app::Reply finalize_style(Args& args, app::CommandContext& context);
app::Reply regenerate_style_preview(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
