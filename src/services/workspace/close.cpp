/*
 * Parses the session id text and has the application state close that session, throwing when the
 * text does not parse.
 */
#include "services/workspace/close.hpp"

#include "support/error.hpp"

namespace kivo::workspace {

void close_session(state::AppState& state, std::string_view session_id) {
  const auto id = Uuid::parse(session_id);
  if (!id)
    throw AppError::error("本地工作区暂时无法打开，请重试");
  state.close_session(*id);
}

}  // namespace kivo::workspace
