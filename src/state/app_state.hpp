#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/fifo_mutex.hpp"
#include "state/workspace.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::state {

// The answer to a call with a session that no longer exists, or that a page load ended.
inline constexpr const char* kWorkspaceClosed = "本地工作区已关闭";

// The answer of opening a workspace: a session, or the question whether to adopt the legacy one.
struct OpenedWorkspace {
  std::optional<std::string> session_id;
  bool offer_import = false;

  ojson to_json() const;
};

// The application-wide state: the data root, the live sessions and every workspace opened in
// this run.
class AppState {
 public:
  explicit AppState(std::filesystem::path data_root);

  const std::filesystem::path& data_root() const { return data_root_; }

  std::uint64_t session_generation() const;
  // Registers a session when no page load happened since `generation` was read.
  OpenedWorkspace activate(Workspace workspace, std::uint64_t generation);
  std::optional<Workspace> workspace(const Uuid& session_id) const;
  // Ends every session; running work keeps its own copy of its workspace.
  void invalidate_sessions();
  // Ends one session; an id without a session is no error.
  void close_session(const Uuid& session_id);

  // Runs `prepare` once per account and run and registers a session for the workspace it made,
  // or for the one made earlier. One open at a time in the whole process. `prepare` answers none
  // while the user has not been asked about the legacy workspace.
  OpenedWorkspace open(const Uuid& user, std::uint64_t generation,
                       const std::function<std::optional<Workspace>()>& prepare);

 private:
  std::filesystem::path data_root_;

  mutable std::mutex sessions_mutex_;
  std::unordered_map<Uuid, Workspace, UuidHash> sessions_;
  std::uint64_t generation_ = 0;

  runtime::FifoMutex opened_lock_;
  std::unordered_map<Uuid, Workspace, UuidHash> opened_;
};

}  // namespace kivo::state
