/*
 * Declares the storyboard's shot handlers, which all take the call's arguments and its context and
 * give back one reply.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The storyboard's shot commands.
app::Reply list_shots(Args& args, app::CommandContext& context);
app::Reply add_shot(Args& args, app::CommandContext& context);
app::Reply delete_shot(Args& args, app::CommandContext& context);
app::Reply update_shot(Args& args, app::CommandContext& context);
app::Reply reorder_shots(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
