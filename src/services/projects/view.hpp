#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/models/project.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::projects {

// A project as the pages see it: its row with the style's name and the number of shots. Status,
// count and cover are computed per project type.
struct ProjectOut : db::models::Project {
  std::optional<std::string> style_name = {};
  std::int64_t shot_count = 0;

  // The keys in the order the pages know; absent values as null.
  ojson to_json() const;
};

// The view of a row. Only reads; throws AppError when the progress cannot be read.
ProjectOut to_out(const db::Pool& pool, const db::models::Project& project);

// The views of many rows, in their order, from one query per kind of fact over all projects.
std::vector<ProjectOut> to_outs(const db::Pool& pool,
                                const std::vector<db::models::Project>& projects);

// The view of a project just created: no shots, no style, no voice, no cover.
ProjectOut fresh_out(const db::models::Project& project);

}  // namespace kivo::projects
