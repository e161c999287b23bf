/*
 * Declares the handlers for listing, generating and exporting video, all with the same signature.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The video segment and film commands.
app::Reply list_video_segments(Args& args, app::CommandContext& context);
app::Reply list_video_clips(Args& args, app::CommandContext& context);
app::Reply generate_videos(Args& args, app::CommandContext& context);
// Ends in the same service call as generate_videos, but with a segment target, so changes to that
// service affect both.
app::Reply regenerate_video_segment(Args& args, app::CommandContext& context);
app::Reply export_video_segment(Args& args, app::CommandContext& context);
app::Reply export_video_clip(Args& args, app::CommandContext& context);
app::Reply export_video(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
