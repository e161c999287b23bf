/*
 * Builds project views from a row and the facts read through one interface. OneProject queries
 * when asked, while AllProjects loads everything in its constructor and answers from maps, so a
 * list needs a fixed set of fact queries, plus a full completion check for videos that may be
 * finished. out_of chooses by type where status, count and cover come from: image outputs, the row
 * itself or the storyboard. Both implementations must give matching answers, or a project would
 * look different in the list than when read alone.
 */
#include "services/projects/view.hpp"

#include <unordered_map>
#include <unordered_set>

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/styles/records.hpp"
#include "services/video/planning/progress.hpp"
#include "support/error.hpp"

namespace kivo::projects {
namespace {

using db::models::Project;

// The computed part of a view. For an image project shot_count holds the number of outputs.
struct Progress {
  std::string status;
  std::int64_t shot_count = 0;
  std::optional<std::string> cover_storage_key;
};

std::string status_of(bool complete) {
  return complete ? "completed" : "draft";
}

// A usable image is the one its shot has selected, belongs to that shot and has a storage key that
// is not blank.
struct ShotCounts {
  std::int64_t shots = 0;
  std::int64_t with_usable_image = 0;
};

// Both implementations use these texts, so the same failure reads the same for one project and for
// the list.
constexpr const char* kImageCountFailed = "查询项目图片数量失败：";
constexpr const char* kShotCountFailed = "查询分镜完成进度失败: ";

// What a project's view is made of beyond its row: read for one project, or for all of them at
// once with one query per kind of fact.
class Facts {
 public:
  virtual ~Facts() = default;
  // The number of outputs of an image project and the newest one.
  virtual Progress image_outputs(const std::string& project_id) const = 0;
  virtual ShotCounts shot_counts(const std::string& project_id) const = 0;
  // The selected image of the lowest-numbered shot that has one; a failure just means no cover.
  virtual std::optional<std::string> first_selected_image(const std::string& project_id) const = 0;
  // False when some planned segment is missing or unfinished; true asks for the full check.
  virtual bool segments_may_be_finished(const std::string& project_id) const = 0;
  // None as well when the style cannot be read.
  virtual std::optional<std::string> style_name(const std::optional<std::string>& id) const = 0;
};

class OneProject final : public Facts {
 public:
  // Only a reference is kept, so the pool has to outlive this object.
  explicit OneProject(const db::Pool& pool) : pool_(pool) {}

  Progress image_outputs(const std::string& project_id) const override {
    return db::or_app_error(kImageCountFailed, [&]() -> Progress {
      auto conn = pool_.acquire();
      // An aggregate without GROUP BY gives one row even when nothing matches, so the step needs
      // no check: a project without outputs reads as 0 and NULL, and becomes a draft without a
      // cover. The rowid decides between outputs with equal created_at.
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

  ShotCounts shot_counts(const std::string& project_id) const override {
    return db::or_app_error(kShotCountFailed, [&]() -> ShotCounts {
      auto conn = pool_.acquire();
      // COUNT(*) counts the shots, and COUNT(si.id) only those for which the join found a usable
      // image: three shots, one of them without, give 3 and 2.
      auto stmt = conn->prepare(
          "SELECT COUNT(*), COUNT(si.id) FROM shots s LEFT JOIN shot_images si ON si.id = "
          "s.selected_image_id AND si.shot_id = s.id AND trim(si.storage_key) <> '' WHERE "
          "s.project_id = ?");
      stmt.bind_all(project_id);
      stmt.step();
      return {stmt.row().int64_at(0), stmt.row().int64_at(1)};
    });
  }

  std::optional<std::string> first_selected_image(const std::string& project_id) const override {
    try {
      auto conn = pool_.acquire();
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

  // True is the answer that decides nothing: storyboard_progress then goes on to the full check,
  // which settles the status.
  bool segments_may_be_finished(const std::string&) const override { return true; }

  std::optional<std::string> style_name(const std::optional<std::string>& id) const override {
    return styles::style_name(pool_, id);
  }

 private:
  const db::Pool& pool_;
};

class AllProjects final : public Facts {
 public:
  // Runs all its queries on one connection, which is local to the constructor; the lookups below
  // read only the maps. The image, shot and segment queries throw AppError when they fail, while
  // covers and style names are optional and just end up empty.
  explicit AllProjects(const db::Pool& pool) {
    auto conn = pool.acquire();
    db::or_app_error(kImageCountFailed, [&] {
      auto stmt = conn->prepare(
          "SELECT project_id, COUNT(*), (SELECT storage_key FROM image_project_outputs newest\n"
          "    WHERE newest.project_id = o.project_id ORDER BY created_at DESC, rowid DESC\n"
          "    LIMIT 1) FROM image_project_outputs o GROUP BY project_id");
      while (stmt.step()) {
        const std::int64_t outputs = stmt.row().int64_at(1);
        outputs_.emplace(stmt.row().text("project_id"),
                         Progress{status_of(outputs > 0), outputs, stmt.row().optional_text_at(2)});
      }
    });
    db::or_app_error(kShotCountFailed, [&] {
      auto stmt = conn->prepare(
          "SELECT s.project_id, COUNT(*), COUNT(si.id) FROM shots s LEFT JOIN shot_images si ON "
          "si.id = s.selected_image_id AND si.shot_id = s.id AND trim(si.storage_key) <> '' "
          "GROUP BY s.project_id");
      while (stmt.step())
        counts_.emplace(stmt.row().text("project_id"),
                        ShotCounts{stmt.row().int64_at(1), stmt.row().int64_at(2)});
    });
    try {
      // SQLite takes the other columns from the row that has the lowest number.
      auto stmt = conn->prepare(
          "SELECT s.project_id, si.storage_key, MIN(s.\"index\") FROM shots s JOIN shot_images si "
          "ON si.id = s.selected_image_id GROUP BY s.project_id");
      while (stmt.step())
        first_images_.emplace(stmt.row().text("project_id"), stmt.row().optional_text_at(1));
    } catch (const db::Error&) {
      // The query can fail after some rows were stored. Clearing them treats all projects alike,
      // instead of leaving covers on some.
      first_images_.clear();
    }
    db::or_app_error("查询视频完成进度失败: ", [&] {
      // The sum counts the unfinished segments of a project: two done ones, one of them without a
      // storage key, give 1, and the project is left out. A project with no segment in a group
      // from 0 up forms no group here, so it counts as unfinished too. Segments with a negative
      // group_index are ignored.
      auto stmt = conn->prepare(
          "SELECT project_id FROM video_segments WHERE group_index >= 0 GROUP BY project_id "
          "HAVING SUM(status <> 'done' OR storage_key IS NULL) = 0");
      while (stmt.step())
        finished_.insert(stmt.row().text("project_id"));
    });
    try {
      auto stmt = conn->prepare("SELECT id, name FROM styles");
      while (stmt.step())
        style_names_.emplace(stmt.row().text("id"), stmt.row().optional_text_at(1));
    } catch (const db::Error&) {
      style_names_.clear();
    }
  }

  // GROUP BY gives no row for a project without outputs, so a missing id has to read as a draft
  // with 0, just as OneProject answers.
  Progress image_outputs(const std::string& project_id) const override {
    const auto it = outputs_.find(project_id);
    return it == outputs_.end() ? Progress{status_of(false), 0, std::nullopt} : it->second;
  }

  // A missing id means the project has no shots, so both counts are 0.
  ShotCounts shot_counts(const std::string& project_id) const override {
    const auto it = counts_.find(project_id);
    return it == counts_.end() ? ShotCounts{} : it->second;
  }

  std::optional<std::string> first_selected_image(const std::string& project_id) const override {
    const auto it = first_images_.find(project_id);
    return it == first_images_.end() ? std::nullopt : it->second;
  }

  bool segments_may_be_finished(const std::string& project_id) const override {
    return finished_.contains(project_id);
  }

  // No id, an unknown id and a style whose name is NULL all give none.
  std::optional<std::string> style_name(const std::optional<std::string>& id) const override {
    if (!id)
      return std::nullopt;
    const auto it = style_names_.find(*id);
    return it == style_names_.end() ? std::nullopt : it->second;
  }

 private:
  std::unordered_map<std::string, Progress> outputs_;
  std::unordered_map<std::string, ShotCounts> counts_;
  std::unordered_map<std::string, std::optional<std::string>> first_images_;
  std::unordered_set<std::string> finished_;
  std::unordered_map<std::string, std::optional<std::string>> style_names_;
};

Progress storyboard_progress(const db::Pool& pool, const Facts& facts, const Project& project) {
  const ShotCounts counts = facts.shot_counts(project.id);
  // For a video the prepared answer comes first, and && skips project_is_complete when it is
  // false, which saves that call for each unfinished video in a list. Other types need at least
  // one shot and a usable image for every shot: 3 of 3 is completed, 2 of 3 and 0 of 0 are drafts.
  const bool complete = project.type == "video"
                            ? facts.segments_may_be_finished(project.id) &&
                                  video::project_is_complete(pool, project.id)
                            : counts.shots > 0 && counts.shots == counts.with_usable_image;
  // A stored cover wins; the shots are asked only when there is none.
  auto cover = project.cover_storage_key;
  if (!cover)
    cover = facts.first_selected_image(project.id);
  return {status_of(complete), counts.shots, std::move(cover)};
}

// Lays the computed status and cover over those of the row. The braces fill the base row,
// style_name and shot_count in the order ProjectOut declares them, so a member added between them
// would shift the values.
ProjectOut out_with(const Project& project, Progress progress, std::optional<std::string> style) {
  ProjectOut out{project, std::move(style), progress.shot_count};
  out.status = std::move(progress.status);
  out.cover_storage_key = std::move(progress.cover_storage_key);
  return out;
}

ProjectOut out_of(const db::Pool& pool, const Facts& facts, const Project& project) {
  Progress progress;
  if (project.type == "image")
    progress = facts.image_outputs(project.id);
  else if (project.type == "replacement")
    progress = {project.status, 0, project.cover_storage_key};
  else
    progress = storyboard_progress(pool, facts, project);
  return out_with(project, std::move(progress), facts.style_name(project.style_id));
}

}  // namespace

ojson ProjectOut::to_json() const {
  // The order of these assignments is the order of the keys in the output.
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
  // The temporary OneProject lives until out_of has returned, and the view keeps no reference to
  // it.
  return out_of(pool, OneProject(pool), project);
}

std::vector<ProjectOut> to_outs(const db::Pool& pool, const std::vector<Project>& projects) {
  // Leaves before AllProjects reads whole tables for nothing.
  if (projects.empty())
    return {};
  const AllProjects facts(pool);
  std::vector<ProjectOut> outs;
  outs.reserve(projects.size());
  for (const Project& project : projects)
    outs.push_back(out_of(pool, facts, project));
  return outs;
}

ProjectOut fresh_out(const Project& project) {
  // out_with copies the row into the view, so style and voice are cleared on a copy first. No
  // query runs here; the status is the one in the given row.
  Project bare = project;
  bare.style_id.reset();
  bare.narrator_voice_id.reset();
  return out_with(bare, {project.status, 0, std::nullopt}, std::nullopt);
}

}  // namespace kivo::projects
