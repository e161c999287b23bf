/*
 * Ties a call to an open workspace and ends sessions. Resolving goes from the raw JSON arguments
 * to a session id, to the workspace in the application state, and last to a comparison of the
 * token subjects with the owner.
 */
#include "commands/workspace_session.hpp"

#include "support/error.hpp"
#include "support/text.hpp"
#include "support/token_subject.hpp"

namespace kivo::commands {
namespace {

// A login token worth checking: a string that is not blank.
const std::string* checkable_token(const json& arguments, const char* key) {
  // The returned pointer refers into the arguments, so it is valid only as long as they are.
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string())
    return nullptr;
  const auto& value = it->get_ref<const std::string&>();
  return text::is_blank(value) ? nullptr : &value;
}

}  // namespace

Workspace resolve_workspace(const app::CommandContext& context) {
  const auto closed = [] { return AppError::cancelled(state::kWorkspaceClosed); };
  const json* arguments = context.arguments;
  if (arguments == nullptr || !arguments->is_object())
    throw closed();
  const auto session = arguments->find("workspaceSession");
  if (session == arguments->end() || !session->is_string())
    throw closed();
  const auto session_id = Uuid::parse(session->get_ref<const std::string&>());
  if (!session_id)
    throw closed();
  auto workspace = context.state.workspace(*session_id);
  if (!workspace)
    throw closed();
  // Each token is checked by itself: an owner's token beside another user's refreshToken is still
  // refused. A token without a readable subject is refused too, while an absent, non-string or
  // blank one is skipped.
  for (const char* key : {"token", "refreshToken"}) {
    if (const std::string* token = checkable_token(*arguments, key)) {
      const auto subject = token_subject(*token);
      if (!subject || *subject != workspace->owner)
        throw closed();
    }
  }
  return std::move(*workspace);
}

void close_workspace_session(state::AppState& state, std::string_view session_id) {
  const auto id = Uuid::parse(session_id);
  if (!id)
    throw AppError::error("本地工作区暂时无法打开，请重试");
  state.close_session(*id);
}

}  // namespace kivo::commands
