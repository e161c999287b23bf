#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/models/project.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::projects {

// A project as the pages see it. Progress, count and cover are computed per project type.
struct ProjectOut {
  std::string id;
  std::string name;
  std::string script;
  std::string status;
  std::optional<std::string> style_id;
  std::optional<std::string> style_name;
  std::optional<std::string> narrator_voice_id;
  std::string aspect_ratio;
  std::string type;
  std::int64_t shot_count = 0;
  std::optional<std::string> cover_storage_key;
  std::string created_at;
  std::string updated_at;

  // The keys in this declared order; absent values as null.
  ojson to_json() const;
};

// The view of a row. Only reads; throws AppError when the progress cannot be read.
ProjectOut to_out(const db::Pool& pool, const db::models::Project& project);

// The view of a project just created: no shots, no style, no voice, no cover.
ProjectOut fresh_out(const db::models::Project& project);

}  // namespace kivo::projects
