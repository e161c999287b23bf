/*
 * Borrows a connection from the workspace's pool, reads the setting as an ordinary one-row query
 * and reports a failure under the self-check prefix.
 */
#include "services/workspace/ping.hpp"

#include <string>

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "support/error.hpp"

namespace kivo::workspace {

std::int64_t ping_database(const Workspace& workspace) {
  return db::or_app_error("db 自检失败: ", [&] {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare("SELECT foreign_keys FROM pragma_foreign_keys");
    if (!stmt.step())
      throw db::Error("no row");
    return stmt.row().int64_at(0);
  });
}

}  // namespace kivo::workspace
