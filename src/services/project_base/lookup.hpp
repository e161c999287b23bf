#pragma once

#include <string>
#include <string_view>

#include "db/models/project.hpp"

namespace kivo::db {
class Pool;
}

// The project lookups every feature reads; this feature includes no other, so any may use it.
namespace kivo::project_base {

// The project row, or AppError "项目不存在" (not_found) / "查询项目失败: …".
db::models::Project load_project(const db::Pool& pool, const std::string& project_id);
// The same checks without reading the row.
void require_project(const db::Pool& pool, std::string_view project_id);

// The prompt of the project's usable art style, exactly as stored. AppError "invalid_style"
// when it has none.
std::string require_project_style(const db::Pool& pool, const std::string& project_id);

}  // namespace kivo::project_base
