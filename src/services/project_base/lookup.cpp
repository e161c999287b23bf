/*
 * Finds one project by id and turns a missing row into a not_found AppError, so a caller goes on
 * only when the project was there. Each query runs inside or_app_error with a message naming the
 * step, and the missing-row check comes after it, apart from database failures.
 */
#include "services/project_base/lookup.hpp"

#include <optional>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "support/error.hpp"

namespace kivo::project_base {

using db::models::Project;

Project load_project(const db::Pool& pool, const std::string& project_id) {
  std::optional<Project> project = db::or_app_error("查询项目失败: ", [&] {
    return pool.query_one<Project>("SELECT * FROM projects WHERE id = ?", project_id);
  });
  if (!project)
    throw AppError::not_found("项目不存在");
  return *std::move(project);
}

void require_project(const db::Pool& pool, std::string_view project_id) {
  const bool exists = db::or_app_error("查询项目失败: ", [&] {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    return stmt.step();
  });
  if (!exists)
    throw AppError::not_found("项目不存在");
}

std::string require_project_style(const db::Pool& pool, const std::string& project_id) {
  bool found = false;
  std::optional<std::string> prompt;
  db::or_app_error("查询项目画风失败: ", [&] {
    auto conn = pool.acquire();
    // One query has to tell three results apart: no row is an unknown project, a row with NULL is
    // a project without a usable style, and text is the prompt. The style conditions stand in ON
    // because in WHERE they would drop the project row and make the second result look like the
    // first.
    auto stmt = conn->prepare(
        "SELECT s.prompt FROM projects p\n"
        "         LEFT JOIN styles s ON s.id = p.style_id AND s.status = 'active' AND "
        "trim(s.prompt) <> ''\n"
        "         WHERE p.id = ?");
    stmt.bind_all(project_id);
    found = stmt.step();
    if (found)
      prompt = stmt.row().optional_text_at(0);
  });
  if (!found)
    throw AppError::not_found("项目不存在");
  if (!prompt)
    throw AppError("请先到「脚本分镜」选择项目画风", error_code::invalid_style);
  return *std::move(prompt);
}

}  // namespace kivo::project_base
