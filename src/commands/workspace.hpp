#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The small commands of the workspace: the two pings, the outside link and the session's start
// and end.
app::Reply ping(Args& args, app::CommandContext& context);
app::Reply ping_db(Args& args, app::CommandContext& context);
app::Reply open_external(Args& args, app::CommandContext& context);
app::Reply close_workspace(Args& args, app::CommandContext& context);
app::Reply open_workspace(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
