/*
 * Finds the workspace a command call belongs to and refuses the call unless its session is open
 * and its login tokens agree with the workspace's owner. The lookup runs on the first request, and
 * its result is kept for the rest of the call.
 */
#include "app/command_context.hpp"

#include <stdexcept>

#include "support/error.hpp"
#include "support/text.hpp"
#include "support/token_subject.hpp"

namespace kivo::app {
namespace {

// A login token worth checking: a string that is not blank.
const std::string* checkable_token(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string())
    return nullptr;
  // The returned pointer reaches into arguments, so it is valid only while they live unchanged.
  const auto& value = it->get_ref<const std::string&>();
  return text::is_blank(value) ? nullptr : &value;
}

Workspace resolve(const state::AppState& state, const json& arguments) {
  const auto closed = [] { return AppError::cancelled(state::kWorkspaceClosed); };
  if (!arguments.is_object())
    throw closed();
  const auto session = arguments.find("workspaceSession");
  if (session == arguments.end() || !session->is_string())
    throw closed();
  const auto session_id = Uuid::parse(session->get_ref<const std::string&>());
  if (!session_id)
    throw closed();
  auto workspace = state.workspace(*session_id);
  if (!workspace)
    throw closed();
  // Both tokens are checked when both are given. A missing, blank or non-string one is skipped,
  // but one that yields no subject is refused.
  for (const char* key : {"token", "refreshToken"}) {
    if (const std::string* token = checkable_token(arguments, key)) {
      const auto subject = token_subject(*token);
      if (!subject || *subject != workspace->owner)
        throw closed();
    }
  }
  return std::move(*workspace);
}

}  // namespace

CommandContext::CommandContext(state::AppState& state, runtime::Platform& platform, Args& args,
                               WorkspaceAt workspace_at)
    : state(state), platform(platform), args_(args), workspace_at_(workspace_at) {}

const Workspace& CommandContext::workspace() {
  if (workspace_at_ == WorkspaceAt::none)
    throw std::logic_error("command " + args_.command() + " asked for a workspace it has not");
  if (!workspace_) {
    workspace_ = resolve(state, args_.values());
    // With WorkspaceAt::first the handler still has its arguments to read, so reading ends here
    // only for last.
    if (workspace_at_ == WorkspaceAt::last)
      args_.stop_reading();
  }
  return *workspace_;
}

}  // namespace kivo::app
