/*
 * Builds the names and paths of clip and batch folders, reads their JSON records and removes clips
 * no longer needed. Clip ids are parsed as UUIDs before they become part of a path. Loading checks
 * for the record first, then reads and parses it, so a lost clip, an unreadable file and a damaged
 * record each give their own error. Drafts are made to agree with the files on disk in memory
 * only, and a clip's removal is decided by asking the database whether a draft names it.
 */
#include "services/replacement/files/folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "runtime/unique_fd.hpp"
#include "services/replacement/draft/json.hpp"
#include "services/replacement/draft/store.hpp"
#include "support/files.hpp"
#include "support/log.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

// An error while looking, such as a parent folder that may not be entered, counts as absent.
bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// The whole file; none with the cause when it cannot be read.
std::optional<std::string> try_read_file(const fs::path& path, std::error_code& cause) {
  const runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    cause = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  std::string body;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0)
      return body;
    // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      cause = std::error_code(errno, std::generic_category());
      return std::nullopt;
    }
    body.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string read_file(const fs::path& path) {
  std::error_code cause;
  std::optional<std::string> body = try_read_file(path, cause);
  if (!body)
    throw io_error(cause);
  return std::move(*body);
}

// One-column row of an EXISTS query, which yields the integer 0 or 1.
struct Flag {
  bool value;
  static Flag from_row(const db::Row& row) { return {row.int64_at(0) != 0}; }
};

AppError damaged_clip() {
  return AppError::error("参考视频信息损坏，请重新选择");
}

AppError clip_lost() {
  return AppError::not_found("本地参考视频已丢失，请重新选择");
}

}  // namespace

std::string person_photo_name(const ReplacementPerson& person) {
  return person.id ? "person-" + person.id->hyphenated() + ".jpg" : std::string(kLegacyPersonPhoto);
}

std::string batch_folder_name(const Uuid& batch_id) {
  return "batch-" + batch_id.hyphenated();
}

std::string film_name(const Uuid& result_id) {
  return "result-" + result_id.hyphenated() + ".mp4";
}

std::string piece_name(const Uuid& task_id) {
  return "part-" + task_id.hyphenated() + "-v2.mp4";
}

std::string filler_name(std::uint32_t start) {
  return "source-" + std::to_string(start) + "-v2.mp4";
}

AppError io_error(const std::error_code& cause) {
  log::core().warn("视频换人本地文件操作失败: {}", cause.message());
  return AppError::error("无法读写视频换人素材，请检查可用磁盘空间和目录权限");
}

// Taking a Uuid rather than text means that only its hyphenated form ever reaches the path,
// whatever spelling the caller was given.
fs::path clip_folder(const Workspace& workspace, const Uuid& clip_id) {
  return workspace.video_replacement_dir / clip_id.hyphenated();
}

fs::path draft_dir(const Workspace& workspace, std::string_view clip_id) {
  const fs::path folder = clip_folder(workspace, parse_uuid(clip_id));
  if (!present(folder / kClipFile))
    throw clip_lost();
  return folder;
}

Clip read_clip(const fs::path& folder) {
  const std::string body = read_file(folder / kClipFile);
  try {
    // Only a record that does not parse becomes the damaged-clip error; a file that cannot be read
    // has already thrown io_error above.
    return clip_from_json(parse_document(body));
  } catch (const UnreadableRecord&) {
    throw damaged_clip();
  }
}

ImportedClip load_imported_clip(const Workspace& workspace, std::string_view clip_id) {
  const fs::path folder = draft_dir(workspace, clip_id);
  const std::string body = read_file(folder / kClipFile);
  ImportedClip clip;
  try {
    clip = imported_clip_from_json(parse_document(body));
  } catch (const UnreadableRecord&) {
    throw damaged_clip();
  }
  // The caller's id is brought to its canonical form before the comparison, so another spelling of
  // the same UUID still matches, while a record carrying another clip's id is treated as a lost
  // clip.
  if (clip.id != parse_uuid(clip_id).hyphenated() || !files::is_existing_file(folder / kSourceFile))
    throw clip_lost();
  return clip;
}

// A missing, unreadable or malformed selection file answers false, which makes the caller forget
// the depth reference.
bool has_clean_preview(const fs::path& folder, std::size_t person_count) {
  std::error_code ignored;
  const std::optional<std::string> body = try_read_file(folder / kSelectionFile, ignored);
  const std::optional<json> selection = body ? parse_json_strict(*body) : std::nullopt;
  if (!selection)
    return false;
  if (selection->is_object()) {
    // Only an explicit "numbered": false passes. An object with true, another type or no such key
    // falls through to the last line, where it fails because it is no array.
    const auto numbered = selection->find("numbered");
    if (numbered != selection->end() && numbered->is_boolean() && !numbered->get<bool>())
      return true;
  }
  // The older form of the file, a bare list of shots, was only ever right for one person.
  return person_count < 2 && selection->is_array();
}

bool restore_clip_files(const Workspace& workspace, ProjectDraft& draft) {
  const fs::path folder = clip_folder(workspace, parse_uuid(draft.clip.id));
  if (!draft.submission && draft.people.size() == 1 &&
      !present(folder / person_photo_name(draft.people.front())))
    draft.people.clear();
  // Must come after the people may have been cleared: the count decides whether the older array
  // form is accepted. With two people an array is refused, with one or none it passes.
  if (!present(folder / kDepthFile) || !has_clean_preview(folder, draft.people.size()))
    draft.depth_version.reset();
  // The record counts as well as the video, since draft_dir refuses a folder without it.
  return present(folder / kSourceFile) && present(folder / kClipFile);
}

void remove_clip(const Workspace& workspace, std::string_view clip_id) {
  const std::optional<Uuid> id = Uuid::parse(clip_id);
  if (!id)
    return;
  std::error_code failure;
  fs::remove_all(clip_folder(workspace, *id), failure);
  // A folder that is already gone is the wanted result and not worth a warning.
  if (failure && failure != std::errc::no_such_file_or_directory)
    log::core().warn("删除视频换人素材失败: {}", failure.message());
}

void discard_unused_clip(const Workspace& workspace, std::string_view clip_id) {
  // The id is compared as text inside the JSON, so clip_id has to be spelled as the drafts store
  // it. Drafts of all projects are searched, because more than one may name the same clip.
  const std::optional<Flag> named = db::or_app_error(draft_error, [&] {
    return workspace.pool->query_one<Flag>(
        "SELECT EXISTS(SELECT 1 FROM projects WHERE replacement_draft IS NOT NULL AND "
        "json_extract(replacement_draft, '$.clip.id') = ?)",
        clip_id);
  });
  if (!named || !named->value)
    remove_clip(workspace, clip_id);
}

}  // namespace kivo::replacement
