/*
 * Declares the project handlers, which share one signature although list_projects reads no
 * arguments; each returns its answer as a reply.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The project list's commands.
app::Reply create_project(Args& args, app::CommandContext& context);
app::Reply list_projects(Args& args, app::CommandContext& context);
app::Reply get_project(Args& args, app::CommandContext& context);
app::Reply update_project(Args& args, app::CommandContext& context);
app::Reply delete_project(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
