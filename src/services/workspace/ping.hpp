#pragma once

#include <cstdint>

#include "state/workspace.hpp"

namespace kivo::workspace {

// The self-check of the workspace database: its connection's foreign_keys setting (1 when
// enforced). Throws AppError "db 自检失败: …".
std::int64_t ping_database(const Workspace& workspace);

}  // namespace kivo::workspace
