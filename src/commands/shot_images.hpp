#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The shot image commands.
app::Reply upload_shot_image(Args& args, app::CommandContext& context);
app::Reply select_shot_image(Args& args, app::CommandContext& context);
app::Reply list_shot_images(Args& args, app::CommandContext& context);
// Also the handler of regenerate_shot: the two differ only in their names.
app::Reply generate_shot(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
