/*
 * Carries one call to the rewrite service and returns the service's result as JSON.
 */
#include "commands/video_rewrite.hpp"

#include "services/video/rewrite/job.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

Reply rewrite_video_act(Args& args, CommandContext& context) {
  // The workspace is asked for before any argument is read, so a refusal there comes ahead of a
  // complaint about the arguments.
  const Workspace& workspace = context.workspace();
  const std::string project_id = args.text("projectId");
  const std::int64_t group_index = args.signed_number("groupIndex");
  const auto shot_ids = args.text_list("shotIds");
  const auto token = args.optional_text("token");
  return Reply(
      video::rewrite::rewrite_video_act(workspace, project_id, group_index, shot_ids, token)
          .to_json());
}

}  // namespace kivo::commands
