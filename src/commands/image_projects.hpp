/*
 * Declares the image project handlers, which all take the call's arguments and its context and
 * return a single reply.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The image project commands.
app::Reply get_image_project(Args& args, app::CommandContext& context);
app::Reply save_image_project(Args& args, app::CommandContext& context);
app::Reply save_image_project_references(Args& args, app::CommandContext& context);
app::Reply generate_project_image(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
