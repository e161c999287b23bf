#pragma once

#include <filesystem>
#include <memory>

#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::state {
class AppState;
}

namespace kivo {

// The handle every workspace command and job works on. Copies share the pool, so a job keeps
// working after the session that started it has ended.
struct Workspace {
  std::filesystem::path storage_dir;
  std::filesystem::path export_dir;
  std::filesystem::path video_replacement_dir;
  std::shared_ptr<db::Pool> pool;
  Uuid owner;

  // The workspace of the call's "workspaceSession"; a non-blank "token" or "refreshToken" must
  // name the owner. Every refusal is the closed-workspace error. `arguments` is null when the
  // call carried raw bytes instead of JSON.
  static Workspace from_command(const json* arguments, const state::AppState& state);
};

}  // namespace kivo
