#include "commands/workspace.hpp"

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/workspace/external_link.hpp"
#include "services/workspace/open.hpp"
#include "services/workspace/ping.hpp"

namespace kivo::commands {
namespace {

using app::Answer;
using app::CommandContext;
using app::Reply;

Reply open_external(Args& args, CommandContext& context) {
  const std::string url = args.text("url");
  workspace::open_external_link(context.platform, url);
  return ojson(nullptr);
}

Reply ping_db(Args&, CommandContext& context) {
  const Workspace workspace = resolve_workspace(context);
  return ojson(workspace::ping_database(workspace));
}

Reply close_workspace(Args& args, CommandContext& context) {
  close_workspace_session(context.state, args.text("sessionId"));
  return ojson(nullptr);
}

Reply open_workspace(Args& args, CommandContext& context) {
  const std::string token = args.text("token");
  const std::string expected_user = args.text("expectedUserId");
  const std::optional<bool> import_legacy = args.optional_flag("importLegacy");
  return workspace::open_workspace(context.state, token, expected_user, import_legacy).to_json();
}

}  // namespace

void register_workspace_commands(app::Dispatcher& dispatcher) {
  dispatcher.add(
      "ping", [](Args&, CommandContext&) { return Reply(ojson("pong")); }, Answer::at_once);
  dispatcher.add("ping_db", ping_db);
  dispatcher.add("open_external", open_external, Answer::at_once);
  dispatcher.add("close_workspace", close_workspace, Answer::at_once);
  dispatcher.add("open_workspace", open_workspace);
}

}  // namespace kivo::commands
