/*
 * Answers the small workspace calls by handing them to the workspace services. Opening and closing
 * work on the application state directly and do not ask the context for a workspace, so neither
 * depends on resolving one first.
 */
#include "commands/workspace.hpp"

#include "services/workspace/close.hpp"
#include "services/workspace/external_link.hpp"
#include "services/workspace/open.hpp"
#include "services/workspace/ping.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

// Touches neither arguments nor context, so it answers even when no workspace is open.
Reply ping(Args&, CommandContext&) {
  return Reply(ojson("pong"));
}

Reply ping_db(Args&, CommandContext& context) {
  return Reply(ojson(workspace::ping_database(context.workspace())));
}

Reply open_external(Args& args, CommandContext& context) {
  const std::string url = args.text("url");
  workspace::open_external_link(context.platform, url);
  return Reply(ojson(nullptr));
}

Reply close_workspace(Args& args, CommandContext& context) {
  workspace::close_session(context.state, args.text("sessionId"));
  return Reply(ojson(nullptr));
}

Reply open_workspace(Args& args, CommandContext& context) {
  const std::string token = args.text("token");
  const std::string expected_user = args.text("expectedUserId");
  // Kept optional so that the service can tell a missing flag from an explicit false.
  const std::optional<bool> import_legacy = args.optional_flag("importLegacy");
  return Reply(
      workspace::open_workspace(context.state, token, expected_user, import_legacy).to_json());
}

}  // namespace kivo::commands
