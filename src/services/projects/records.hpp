#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/models/project.hpp"
#include "support/args.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::projects {

// The body of a new project as the pages send it.
struct NewProject {
  std::string name;
  std::optional<std::string> script;
  std::optional<std::string> type;
  std::optional<std::string> aspect_ratio;
};

// The columns an update sets; a field left empty keeps its value. The narrator voice alone
// tells null (clear it) from absent (keep it).
struct ProjectChanges {
  std::optional<std::string> name;
  std::optional<std::string> script;
  std::optional<std::string> status;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> style_id;
  Field<std::string> narrator_voice_id;
};

// Checks and inserts a new draft project and gives its row.
db::models::Project insert_project(const db::Pool& pool, const NewProject& body);

// Writes the changes and a new updated_at in one statement; the caller has checked them.
void write_project_changes(const db::Pool& pool, const std::string& project_id,
                           const ProjectChanges& changes);

// Every project, most recently updated first.
std::vector<db::models::Project> list_project_rows(const db::Pool& pool);

}  // namespace kivo::projects
