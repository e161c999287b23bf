#include "services/workspace/ping.hpp"

#include <string>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "support/error.hpp"

namespace kivo::workspace {

std::int64_t ping_database(const Workspace& workspace) {
  try {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare("SELECT foreign_keys FROM pragma_foreign_keys");
    if (!stmt.step())
      throw db::Error("no row");
    return stmt.row().int64_at(0);
  } catch (const db::Error& e) {
    throw AppError::error(std::string("db 自检失败: ") + e.what());
  }
}

}  // namespace kivo::workspace
