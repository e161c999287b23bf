#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The act rewrite after a moderation refusal.
app::Reply rewrite_video_act(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
