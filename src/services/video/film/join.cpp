/*
 * Joins a project's finished segments into one film and makes it the project's only film record.
 * Control runs from a read of rows and shots, through the choice of finished rows, to a join in a
 * temporary folder beside the storage folder. The bytes then go into storage, the new row replaces
 * the old ones in a transaction, and only afterwards are the old files deleted, so a film row is
 * written only once its file exists. Leftovers in the temporary folder are removed by a separate
 * function that recognises them by name.
 */
#include "services/video/film/join.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "db/in_transaction.hpp"
#include "runtime/spawn.hpp"
#include "services/media/concat.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/hashing.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::video {
namespace {

using db::models::VideoClip;
using db::models::VideoSegment;

bool is_finished(const VideoSegment& row) {
  // A key that is not a storage key never becomes a path, so such a row cannot be joined.
  return row.group_index >= 0 && row.status == "done" && row.storage_key &&
         !text::is_blank(*row.storage_key) && storage::is_valid_filename(*row.storage_key);
}

struct JoinInputs {
  std::vector<VideoSegment> rows;
  std::vector<GroupPlan> plans;
};

// The project's type, segments and shots at one moment.
JoinInputs read_join_inputs(const db::Pool& pool, const std::string& project_id) {
  constexpr std::string_view kFailed = "读取合并分段失败: ";
  JoinInputs inputs;
  // Sharing one transaction keeps plans and rows comparable: shots edited between the reads could
  // otherwise make groups look missing.
  const auto shots = db::in_transaction(pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    std::optional<std::string> type;
    db::or_app_error("查询项目失败: ", [&] {
      auto stmt = conn.prepare("SELECT type FROM projects WHERE id = ?");
      stmt.bind_all(project_id);
      // A NULL type becomes an empty string, so type stays unset only when the project does not
      // exist.
      if (stmt.step())
        type = stmt.row().optional_text_at(0).value_or("");
    });
    if (!type)
      throw AppError::not_found("项目不存在");
    if (*type != "video")
      throw AppError::error("仅视频项目可导出，请前往视频工作台使用");

    db::or_app_error("查询视频分段失败: ", [&] {
      inputs.rows = conn.query<VideoSegment>(
          "SELECT * FROM video_segments WHERE project_id = ? AND group_index >= 0 "
          "ORDER BY group_index",
          project_id);
    });
    if (inputs.rows.empty())
      throw AppError::error("还没有视频分段，请先生成视频");
    // With at least one finished row guaranteed here, a join never starts with an empty source
    // list.
    if (std::ranges::none_of(inputs.rows, is_finished))
      throw AppError::error("还没有可合并的视频分段，请先生成成功至少一个分段");

    return load_shots_with_images_in(conn, project_id);
  });
  inputs.plans = plan_groups(shots, std::nullopt);
  return inputs;
}

// The join's files wait in the workspace's own folder, where a run that died during a join has
// them removed when the workspace next opens.
constexpr std::string_view kJoinFolder = ".film-join";
constexpr std::string_view kFilmPrefix = "film-";
constexpr std::size_t kFilmIdChars = 32;

std::filesystem::path join_folder(const std::filesystem::path& storage_dir) {
  return storage_dir.parent_path() / kJoinFolder;
}

// "film-" + 32 hexadecimal characters + ".", the film and what the join puts beside it.
bool is_join_file(std::string_view name) {
  // The prefix takes 5 characters and the id 32, so the dot must stand at index 37 and the name
  // must be at least 38 long; the length test comes first to keep that index in range.
  if (!name.starts_with(kFilmPrefix) || name.size() <= kFilmPrefix.size() + kFilmIdChars ||
      name[kFilmPrefix.size() + kFilmIdChars] != '.')
    return false;
  return std::ranges::all_of(name.substr(kFilmPrefix.size(), kFilmIdChars),
                             [](char c) { return hashing::hex_value(c) >= 0; });
}

// The joined film waits in the join folder only while this call runs, whatever its end.
class TemporaryFilm {
 public:
  // The name carries a fresh id, so joins running at once do not share a file. The folder is
  // created on demand; if that fails, no film file exists yet.
  explicit TemporaryFilm(const std::filesystem::path& storage_dir)
      : path_(join_folder(storage_dir) / (std::string(kFilmPrefix) + new_simple_id() + ".mp4")) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec)
      throw AppError::error("创建合成目录失败: " + ec.message());
  }
  // Takes an error code instead of an exception, since a destructor may run while another
  // exception is in flight.
  ~TemporaryFilm() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryFilm(const TemporaryFilm&) = delete;
  TemporaryFilm& operator=(const TemporaryFilm&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct JoinedFilm {
  std::string mode;
  std::string bytes;
};

JoinedFilm join_segments(const std::filesystem::path& storage_dir,
                         const std::vector<VideoSegment>& segments) {
  std::vector<std::filesystem::path> sources;
  // The caller passes only rows that went through is_finished, which makes the dereference valid.
  for (const auto& segment : segments)
    sources.push_back(storage_dir / *segment.storage_key);
  // Must outlive the read below: the file is removed when this goes out of scope, and only the
  // bytes are returned.
  const TemporaryFilm film(storage_dir);
  JoinedFilm joined;
  joined.mode = media::concat_mp4s(sources, film.path());
  // The get waits for the read to end, so the lambda may refer to the local film.
  auto bytes = runtime::spawn_blocking([&] { return files::read_file(film.path()); }).get();
  if (!bytes)
    throw AppError::error("读取合成视频失败: " + bytes.error().message());
  joined.bytes = std::move(*bytes);
  return joined;
}

// The new row replaces every earlier one in one write transaction, so the project never holds
// two films or none; the earlier keys are answered for their files to go after the commit.
std::vector<std::string> replace_film_rows(const db::Pool& pool, const VideoClip& film) {
  std::vector<std::string> earlier_keys;
  db::or_app_error("保存成片记录失败: ", [&] {
    auto conn = pool.acquire();
    // Takes the write lock before the read, so no other writer can add a film between the query
    // and the deletes.
    db::Transaction tx(*conn, db::Transaction::Mode::immediate);
    const std::vector<VideoClip> earlier = db::or_app_error("查询旧成片失败: ", [&] {
      return conn->query<VideoClip>("SELECT * FROM video_clips WHERE project_id = ?",
                                    film.project_id);
    });
    for (const auto& clip : earlier) {
      conn->execute("DELETE FROM video_clips WHERE id = ?", clip.id);
      earlier_keys.push_back(clip.storage_key);
    }
    conn->execute(
        "INSERT INTO video_clips (id, project_id, storage_key, duration, format, params) "
        "VALUES (?, ?, ?, ?, 'mp4', ?)",
        film.id, film.project_id, film.storage_key, film.duration, film.params);
    tx.commit();
  });
  return earlier_keys;
}

}  // namespace

JoinSelection select_for_join(std::span<const VideoSegment> rows,
                              std::span<const GroupPlan> plans) {
  JoinSelection selection;
  // Plans 0, 1 and 2 with row 0 done and row 1 not done give one finished and two unfinished:
  // group 2 counts here, row 1 in the next loop. Nothing is counted twice, since this loop counts
  // only groups that have no row.
  for (const auto& plan : plans) {
    if (std::ranges::none_of(
            rows, [&](const VideoSegment& row) { return row.group_index == plan.group_index; }))
      ++selection.unfinished;
  }
  for (const auto& row : rows) {
    if (is_finished(row))
      selection.finished.push_back(row);
    else
      ++selection.unfinished;
  }
  return selection;
}

std::string film_params(std::string_view mode, std::span<const VideoSegment> joined) {
  ojson ids = ojson::array();
  for (const auto& segment : joined)
    ids.push_back(segment.id);
  ojson params = ojson::object();
  params["mode"] = mode;
  params["segment_ids"] = std::move(ids);
  return dump_json(params);
}

void remove_join_leftovers(const std::filesystem::path& storage_dir) {
  std::error_code ec;
  // A missing folder sets ec and ends the loop at once, so having nothing to clean is no error.
  for (std::filesystem::directory_iterator it(join_folder(storage_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (is_join_file(it->path().filename().string())) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

VideoClipOut join_film(const Workspace& workspace, const std::string& project_id,
                       bool allow_partial) {
  const auto inputs = read_join_inputs(*workspace.pool, project_id);
  const auto selection = select_for_join(inputs.rows, inputs.plans);
  // Checked before the join, so a refusal costs no video work and writes no file.
  if (selection.unfinished > 0 && !allow_partial)
    throw AppError::error("还有 " + std::to_string(selection.unfinished) +
                          " 个分段未完成，请确认跳过后再合并已完成的分段");

  const auto joined = join_segments(workspace.storage_dir, selection.finished);
  const auto key = storage::try_save_image(workspace.storage_dir, joined.bytes, "mp4");
  if (!key)
    throw AppError::error("写入 storage 文件失败");

  // The duration follows from the number of joined segments: three give 45.0 seconds.
  const VideoClipOut film{{new_id(), project_id, *key,
                           kSegmentSeconds * static_cast<double>(selection.finished.size()), "mp4",
                           film_params(joined.mode, selection.finished), ""}};
  std::vector<std::string> earlier_keys;
  try {
    earlier_keys = replace_film_rows(*workspace.pool, film);
  } catch (const AppError&) {
    // No row names the new file, and the earlier film is still the project's.
    storage::delete_image(workspace.storage_dir, *key);
    throw;
  }
  for (const auto& earlier : earlier_keys)
    storage::delete_image(workspace.storage_dir, earlier);
  return film;
}

}  // namespace kivo::video
