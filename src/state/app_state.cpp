/*
 * Keeps live sessions beside a generation counter under one mutex, and prepared workspaces per
 * account under a separate lock. A caller reads the generation before slow work and hands it back,
 * so a session is registered only if no invalidation came between. Invalidation leaves prepared
 * workspaces in place, so reopening skips preparation.
 */
#include "state/app_state.hpp"

#include "support/error.hpp"

namespace kivo::state {

ojson OpenedWorkspace::to_json() const {
  ojson out;
  out["session_id"] = or_null(session_id);
  out["offer_import"] = offer_import;
  return out;
}

AppState::AppState(std::filesystem::path data_root) : data_root_(std::move(data_root)) {}

std::uint64_t AppState::session_generation() const {
  std::lock_guard lock(sessions_mutex_);
  return generation_;
}

OpenedWorkspace AppState::activate(Workspace workspace, std::uint64_t generation) {
  const Uuid id = Uuid::random_v4();
  {
    // Comparison and insert share one lock: a caller that read 3 is refused if the counter is now
    // 4.
    std::lock_guard lock(sessions_mutex_);
    if (generation != generation_)
      throw AppError::cancelled(kWorkspaceClosed);
    sessions_.emplace(id, std::move(workspace));
  }
  return {id.hyphenated(), false};
}

std::optional<Workspace> AppState::workspace(const Uuid& session_id) const {
  std::lock_guard lock(sessions_mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end())
    return std::nullopt;
  return it->second;
}

void AppState::invalidate_sessions() {
  std::lock_guard lock(sessions_mutex_);
  ++generation_;
  sessions_.clear();
}

void AppState::close_session(const Uuid& session_id) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(session_id);
}

OpenedWorkspace AppState::open(const Uuid& user, std::uint64_t generation,
                               const std::function<std::optional<Workspace>()>& prepare) {
  // Held through prepare, so a second open for the same account waits and then finds the stored
  // workspace.
  const auto lock = opened_lock_.acquire();
  if (session_generation() != generation)
    throw AppError::cancelled(kWorkspaceClosed);
  if (const auto it = opened_.find(user); it != opened_.end()) {
    return activate(it->second, generation);
  }
  auto workspace = prepare();
  if (!workspace)
    return OpenedWorkspace{std::nullopt, true};
  opened_.emplace(user, *workspace);
  return activate(std::move(*workspace), generation);
}

}  // namespace kivo::state
