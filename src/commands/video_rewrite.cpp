#include "commands/video_rewrite.hpp"

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/video/rewrite/job.hpp"

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

Reply rewrite_video_act(Args& args, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  const std::string project_id = args.text("projectId");
  const std::int64_t group_index = args.signed_number("groupIndex");
  const auto shot_ids = args.text_list("shotIds");
  const auto token = args.optional_text("token");
  return Reply(
      video::rewrite::rewrite_video_act(workspace, project_id, group_index, shot_ids, token)
          .to_json());
}

}  // namespace

void register_video_rewrite_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("rewrite_video_act", rewrite_video_act);
}

}  // namespace kivo::commands
