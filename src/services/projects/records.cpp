/*
 * Reads and writes rows of the projects table. A new project has its type settled, is checked and
 * inserted, and is then read back, so the caller also gets the columns the INSERT does not name.
 * An update builds a single UPDATE from the fields that are set, keeping a list of values in step
 * with its placeholders.
 */
#include "services/projects/records.hpp"

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/projects/rules.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"

namespace kivo::projects {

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
  // For a project whose style is inactive, the LEFT JOIN still gives one row, with NULL in it:
  // found is true and prompt is none, so the error is about the style and not about the project.
  if (!prompt)
    throw AppError("请先到「脚本分镜」选择项目画风", error_code::invalid_style);
  return *std::move(prompt);
}

Project insert_project(const db::Pool& pool, const NewProject& body) {
  const std::string id = new_id();
  const std::string script = body.script.value_or("");
  const std::string type = project_type_of(body.type);
  // The type has to be settled first because the limits depend on it: a request for "movie"
  // becomes "comic" and is held to the storyboard script length.
  check_new_project(type, body.name, script);
  const std::string aspect_ratio = aspect_ratio_of(body.aspect_ratio);
  db::or_app_error("创建项目失败: ", [&] {
    pool.execute(
        "INSERT INTO projects (id, name, script, status, type, aspect_ratio) VALUES (?, ?, ?, "
        "'draft', ?, ?)",
        id, body.name, script, type, aspect_ratio);
  });
  return load_project(pool, id);
}

void write_project_changes(const db::Pool& pool, const std::string& project_id,
                           const ProjectChanges& changes) {
  // Only these fixed pieces enter the SQL text; every value is bound.
  std::string sql = "UPDATE projects SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";
  std::vector<std::optional<std::string>> values;
  // Adds a piece and its value together, so the order of the values matches the order of the
  // question marks. With name and status set, the text ends in ", name = ?, status = ? WHERE id =
  // ?" and values holds the name, the status and the project id.
  const auto set = [&](const char* piece, const std::optional<std::string>& value) {
    sql += piece;
    values.push_back(value);
  };
  if (changes.name)
    set(", name = ?", changes.name);
  if (changes.script)
    set(", script = ?", changes.script);
  if (changes.status)
    set(", status = ?", changes.status);
  if (changes.aspect_ratio)
    set(", aspect_ratio = ?", changes.aspect_ratio);
  if (changes.style_id)
    set(", style_id = ?", changes.style_id);
  // Null adds the piece with none as its value, which clears the voice, while absent adds nothing.
  if (!changes.narrator_voice_id.is_absent())
    set(", narrator_voice_id = ?", changes.narrator_voice_id.value_or_none());
  sql += " WHERE id = ?";
  values.emplace_back(project_id);

  db::or_app_error("更新项目失败: ", [&] {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(sql);
    // SQLite numbers placeholders from 1, the vector from 0.
    for (std::size_t i = 0; i < values.size(); ++i)
      stmt.bind(static_cast<int>(i + 1), values[i]);
    // The UPDATE runs only when stepped. It returns no rows, so the first step ends the loop.
    while (stmt.step()) {
    }
  });
}

std::vector<Project> list_project_rows(const db::Pool& pool) {
  return db::or_app_error("查询项目列表失败: ", [&] {
    // julianday compares moments instead of text. As text, a time with a space between date and
    // hour would sort before one with a "T" on the same day, whatever the hour.
    return pool.query<Project>("SELECT * FROM projects ORDER BY julianday(updated_at) DESC");
  });
}

}  // namespace kivo::projects
