#include "services/projects/view.hpp"

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/styles/records.hpp"
#include "services/video/planning/progress.hpp"
#include "support/error.hpp"

namespace kivo::projects {
namespace {

using db::models::Project;

struct Progress {
  std::string status;
  std::int64_t shot_count = 0;
  std::optional<std::string> cover_storage_key;
};

std::string status_of(bool complete) {
  return complete ? "completed" : "draft";
}

Progress image_progress(const db::Pool& pool, const std::string& project_id) {
  return db::or_app_error("查询项目图片数量失败：", [&]() -> Progress {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT COUNT(*), (SELECT storage_key FROM image_project_outputs\n"
        "             WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 1)\n"
        "             FROM image_project_outputs WHERE project_id = ?");
    stmt.bind_all(project_id, project_id);
    stmt.step();
    const std::int64_t outputs = stmt.row().int64_at(0);
    return {status_of(outputs > 0), outputs, stmt.row().optional_text_at(1)};
  });
}

struct ShotCounts {
  std::int64_t shots = 0;
  std::int64_t with_usable_image = 0;
};

ShotCounts shot_counts(const db::Pool& pool, const std::string& project_id) {
  return db::or_app_error("查询分镜完成进度失败: ", [&]() -> ShotCounts {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT COUNT(*), COUNT(si.id) FROM shots s LEFT JOIN shot_images si ON si.id = "
        "s.selected_image_id AND si.shot_id = s.id AND trim(si.storage_key) <> '' WHERE "
        "s.project_id = ?");
    stmt.bind_all(project_id);
    stmt.step();
    return {stmt.row().int64_at(0), stmt.row().int64_at(1)};
  });
}

// The selected image of the lowest-numbered shot that has one; a failure just means no cover.
std::optional<std::string> first_selected_image(const db::Pool& pool,
                                                const std::string& project_id) {
  try {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT si.storage_key\n"
        "           FROM shots s JOIN shot_images si ON si.id = s.selected_image_id\n"
        "           WHERE s.project_id = ?\n"
        "           ORDER BY s.\"index\" LIMIT 1");
    stmt.bind_all(project_id);
    if (stmt.step())
      return stmt.row().optional_text_at(0);
  } catch (const db::Error&) {
  }
  return std::nullopt;
}

Progress storyboard_progress(const db::Pool& pool, const Project& project) {
  const ShotCounts counts = shot_counts(pool, project.id);
  const bool complete = project.type == "video"
                            ? video::project_is_complete(pool, project.id)
                            : counts.shots > 0 && counts.shots == counts.with_usable_image;
  auto cover = project.cover_storage_key;
  if (!cover)
    cover = first_selected_image(pool, project.id);
  return {status_of(complete), counts.shots, std::move(cover)};
}

ProjectOut out_with(const Project& project, Progress progress, std::optional<std::string> style) {
  ProjectOut out{project, std::move(style), progress.shot_count};
  out.status = std::move(progress.status);
  out.cover_storage_key = std::move(progress.cover_storage_key);
  return out;
}

}  // namespace

ojson ProjectOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["name"] = name;
  out["script"] = script;
  out["status"] = status;
  out["style_id"] = or_null(style_id);
  out["style_name"] = or_null(style_name);
  out["narrator_voice_id"] = or_null(narrator_voice_id);
  out["aspect_ratio"] = aspect_ratio;
  out["type"] = type;
  out["shot_count"] = shot_count;
  out["cover_storage_key"] = or_null(cover_storage_key);
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

ProjectOut to_out(const db::Pool& pool, const Project& project) {
  Progress progress;
  if (project.type == "image")
    progress = image_progress(pool, project.id);
  else if (project.type == "replacement")
    progress = {project.status, 0, project.cover_storage_key};
  else
    progress = storyboard_progress(pool, project);
  return out_with(project, std::move(progress), styles::style_name(pool, project.style_id));
}

ProjectOut fresh_out(const Project& project) {
  Project bare = project;
  bare.style_id.reset();
  bare.narrator_voice_id.reset();
  return out_with(bare, {project.status, 0, std::nullopt}, std::nullopt);
}

}  // namespace kivo::projects
