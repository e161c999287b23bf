#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The background job commands: polling and the two batches the pages start.
app::Reply list_active_jobs(Args& args, app::CommandContext& context);
app::Reply get_job(Args& args, app::CommandContext& context);
app::Reply split_storyboard(Args& args, app::CommandContext& context);
app::Reply generate_batch(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
