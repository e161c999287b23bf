#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/fifo_mutex.hpp"
#include "state/asset_range.hpp"
#include "state/workspace.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::state {

// The answer of opening a workspace: a session, or the question whether to adopt the legacy one.
struct OpenedWorkspace {
  std::optional<std::string> session_id;
  bool offer_import = false;

  ojson to_json() const;
};

// Who the cloud service says a login token belongs to.
struct VerifiedUser {
  Uuid id;
  std::string phone;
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

  // A workspace file named by a "kivo-asset" path: "/" session "_" storage key, or
  // "/" session "_" clip id "_" clip file name. None for anything the pages may not read.
  std::optional<AssetRead> read_asset_range(std::string_view path,
                                            std::optional<std::string_view> range) const;
  // The same file opened instead of read, for answers that stream it. Links inside the
  // workspace are never followed.
  std::optional<AssetFile> open_asset(std::string_view path,
                                      std::optional<std::string_view> range) const;

  // Prepares the account's workspace once per run (folder choice, migration, repairs, built-in
  // styles) and registers a session for it. One open at a time in the whole process.
  OpenedWorkspace open(const VerifiedUser& user, std::optional<bool> import_legacy,
                       std::uint64_t generation);

 private:
  Workspace prepare_workspace(const std::filesystem::path& folder, const Uuid& user);

  std::filesystem::path data_root_;

  mutable std::mutex sessions_mutex_;
  std::unordered_map<Uuid, Workspace, UuidHash> sessions_;
  std::uint64_t generation_ = 0;

  runtime::FifoMutex opened_lock_;
  std::unordered_map<Uuid, Workspace, UuidHash> opened_;
};

// The body of the close_workspace command.
void close_workspace(AppState& state, std::string_view session_id);

}  // namespace kivo::state
