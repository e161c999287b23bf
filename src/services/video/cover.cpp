/*
 * Gives a project its cover from its first finished segment, either directly or through a
 * background task. An existing cover ends the work at once; otherwise a frame is cut from the
 * segment file, stored as an image and claimed by an update that succeeds only while the project's
 * cover is still NULL. Database errors in the lookups and the claim count as "nothing found" or
 * "not recorded". The background route adds a mutex-guarded set that allows one running task per
 * database and project.
 */
#include "services/video/cover.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/media/first_frame.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"

namespace kivo::video {
namespace {

// Builds the whole line first so that it goes out in a single write call.
void notice(const std::string& project_id, std::string_view what, std::string_view detail) {
  const std::string line =
      "项目 " + project_id + " " + std::string(what) + "(已忽略):" + std::string(detail) + "\n";
  std::fputs(line.c_str(), stderr);
}

// None stands for a missing project, a NULL cover and a failed query alike.
std::optional<std::string> current_cover(const db::Pool& pool, const std::string& project_id) {
  try {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT cover_storage_key FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    if (stmt.step())
      return stmt.row().optional_text_at(0);
  } catch (const db::Error&) {
    // Unknown is treated as no cover yet: the conditional update below keeps a cover unique.
  }
  return std::nullopt;
}

std::optional<std::string> first_finished_segment(const db::Pool& pool,
                                                  const std::string& project_id) {
  try {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT storage_key FROM video_segments\n"
        "           WHERE project_id = ? AND status = 'done' AND storage_key IS NOT NULL\n"
        "           ORDER BY group_index LIMIT 1");
    stmt.bind_all(project_id);
    if (stmt.step())
      return stmt.row().optional_text_at(0);
  } catch (const db::Error&) {
  }
  return std::nullopt;
}

// True only when a row changed: a project that is gone, a cover already set and a database error
// all give false, and the caller then drops its file.
bool record_cover(const db::Pool& pool, const std::string& project_id, const std::string& key) {
  try {
    return pool.execute(
               "UPDATE projects SET cover_storage_key = ? WHERE id = ? AND cover_storage_key IS "
               "NULL",
               key, project_id) > 0;
  } catch (const db::Error&) {
    return false;
  }
}

// Projects with a cover task running, per workspace database.
std::mutex running_mutex;
std::set<std::pair<std::filesystem::path, std::string>> running;

}  // namespace

std::optional<std::string> ensure_project_cover(const std::filesystem::path& storage_dir,
                                                const db::Pool& pool,
                                                const std::string& project_id) {
  if (auto cover = current_cover(pool, project_id))
    return cover;
  const auto segment_key = first_finished_segment(pool, project_id);
  // The key comes from a row: it must not lead outside the media store.
  if (!segment_key || !storage::is_valid_filename(*segment_key))
    return std::nullopt;

  std::string picture;
  try {
    picture = media::extract_first_frame(storage_dir / *segment_key);
  } catch (const AppError& e) {
    notice(project_id, "截取封面失败", e.message());
    return std::nullopt;
  }

  const auto saved = storage::try_save_image(storage_dir, picture, "jpg");
  if (!saved) {
    notice(project_id, "保存封面失败", saved.error().message());
    return std::nullopt;
  }
  // Another attempt may have won meanwhile, or the project is gone: then this file is nobody's.
  if (!record_cover(pool, project_id, *saved)) {
    storage::delete_image(storage_dir, *saved);
    return std::nullopt;
  }
  return *saved;
}

void start_cover_task(std::filesystem::path storage_dir, std::shared_ptr<db::Pool> pool,
                      std::string project_id) {
  // Built before the moves below, which take pool and project_id away.
  auto entry = std::make_pair(pool->database(), project_id);
  {
    // The inner block gives up the lock before the task is spawned, since the task takes the same
    // mutex when it ends.
    std::lock_guard lock(running_mutex);
    if (!running.insert(entry).second)
      return;
  }
  runtime::spawn([storage_dir = std::move(storage_dir), pool = std::move(pool),
                  project_id = std::move(project_id), entry = std::move(entry)] {
    // Frees the project's entry however the body ends, so a later call can start a new task. The
    // reference stays good because the entry lives in the closure, which outlasts this local.
    struct Done {
      const std::pair<std::filesystem::path, std::string>& entry;
      ~Done() {
        std::lock_guard lock(running_mutex);
        running.erase(entry);
      }
    } done{entry};
    ensure_project_cover(storage_dir, *pool, project_id);
  });
}

}  // namespace kivo::video
