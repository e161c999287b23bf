/*
 * Reads and writes image projects in the projects, image_project_references and
 * image_project_outputs tables, and deletes output files from storage. Database work runs inside
 * or_app_error, which is given the message prefix for a failure, while validation and not_found
 * errors are thrown outside it. Saving references and deleting a project take the project's lock;
 * saving a draft takes none here. Reference saves also compare revisions, so a page holding an old
 * list cannot overwrite a newer one.
 */
#include "services/image_projects/store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "services/characters/sources.hpp"
#include "services/image_projects/lock.hpp"
#include "services/project_base/lookup.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/hashing.hpp"
#include "support/text.hpp"

namespace kivo::image_projects {
namespace {

// Counted in Unicode scalars rather than bytes, so a Chinese character uses up one of the 8000,
// not three.
constexpr std::size_t kMaxPromptScalars = 8000;
constexpr std::string_view kReferenceLabel = "参考图";
constexpr std::array<std::string_view, 8> kAspectRatios = {"21:9", "16:9", "9:16", "3:2",
                                                           "4:3",  "1:1",  "3:4",  "2:3"};

// Adapts any query that selects one text column. It reads column 0 whatever its name, and a NULL
// becomes an empty string.
struct TextColumn {
  std::string value;
  static TextColumn from_row(const db::Row& row) { return {row.optional_text_at(0).value_or("")}; }
};

std::vector<std::string> texts_of(std::vector<TextColumn> rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (TextColumn& row : rows)
    out.push_back(std::move(row.value));
  return out;
}

// created_at alone cannot order outputs that share a stamp, so rowid breaks the tie and puts the
// later insert first.
std::vector<ImageProjectOutput> outputs_of(const db::Pool& pool, const std::string& project_id) {
  return db::or_app_error("读取生成图片失败：", [&] {
    return pool.query<ImageProjectOutput>(
        "SELECT id, storage_key, prompt, aspect_ratio, created_at FROM image_project_outputs "
        "WHERE project_id = ? ORDER BY created_at DESC, rowid DESC",
        project_id);
  });
}

// Replaces the whole list instead of editing it: old rows go, then each source is inserted with
// its index as position, so positions run from 0 without gaps. An empty list just clears the
// references. The caller must hold the project lock and have checked the revision.
void store_references(const db::Pool& pool, const std::string& project_id,
                      const std::vector<std::string>& sources) {
  db::or_app_error("保存参考图失败：", [&] {
    auto conn = pool.acquire();
    db::Transaction transaction(*conn);
    conn->execute("DELETE FROM image_project_references WHERE project_id = ?", project_id);
    for (std::size_t position = 0; position < sources.size(); ++position)
      conn->execute(
          "INSERT INTO image_project_references (project_id, position, data_url) VALUES (?, ?, ?)",
          project_id, position, sources[position]);
    // Touching the project row inside the same transaction keeps its updated_at in step with the
    // new list.
    conn->execute(
        "UPDATE projects SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
        project_id);
    // Comes last so that the delete, the inserts and the stamp take effect together.
    transaction.commit();
  });
}

}  // namespace

bool is_accepted_aspect_ratio(std::string_view ratio) {
  return std::ranges::find(kAspectRatios, ratio) != kAspectRatios.end();
}

Uuid parse_project_id(std::string_view project_id) {
  const auto id = Uuid::parse(project_id);
  if (!id)
    throw AppError::not_found("图片项目不存在");
  return *id;
}

// Loads the row first and then checks its type, so a project of another kind is reported as a
// missing image project.
db::models::Project image_project(const db::Pool& pool, const std::string& project_id) {
  db::models::Project project = project_base::load_project(pool, project_id);
  if (project.type != "image")
    throw AppError::not_found("图片项目不存在");
  return project;
}

std::vector<std::string> reference_sources(const db::Pool& pool, const std::string& project_id) {
  return db::or_app_error("读取参考图失败：", [&] {
    return texts_of(pool.query<TextColumn>(
        "SELECT data_url FROM image_project_references WHERE project_id = ? ORDER BY position",
        project_id));
  });
}

std::string reference_revision(const std::vector<std::string>& sources) {
  std::string bytes;
  // The count goes in front as eight bytes, lowest first. For {"ab", "c"} the hashed bytes are 02,
  // seven 00 bytes, 61 62 FF, 63 FF; {"a", "bc"} gives 61 FF, 62 63 FF after the same prefix. An
  // empty list hashes eight zero bytes, so it has a revision too.
  std::uint64_t count = sources.size();
  for (int i = 0; i < 8; ++i, count >>= 8)
    bytes.push_back(static_cast<char>(count & 0xff));
  for (const std::string& source : sources) {
    bytes += source;
    // 0xFF never occurs in UTF-8, so no two lists run together into the same bytes.
    bytes.push_back(static_cast<char>(0xff));
  }
  return hashing::hex16(hashing::siphash13(bytes));
}

// The revision is recomputed from the list passed in, so the answer is only as fresh as that list;
// a save must read it under the project lock.
void check_reference_revision(const std::vector<std::string>& sources,
                              std::string_view client_version) {
  if (reference_revision(sources) != client_version)
    throw AppError("参考图已更新，请核对后重试", error_code::stale_image_references);
}

void write_draft(const db::Pool& pool, const std::string& project_id,
                 const ImageProjectDraft& draft) {
  // The trimmed name is both tested and stored, so a name of blanks counts as empty. The prompt is
  // stored as given, with its outer spaces.
  const std::string name(text::trim(draft.name));
  if (name.empty())
    throw AppError::error("请填写项目名称");
  if (text::scalar_count(draft.prompt) > kMaxPromptScalars)
    throw AppError::error("生图指令最多支持 8000 字");
  if (!is_accepted_aspect_ratio(draft.aspect_ratio))
    throw AppError::error("请选择有效的图片比例");

  // The type condition makes this one statement also the check that the id is an image project. No
  // row changed therefore means not found, with no separate lookup that a delete could slip
  // behind.
  const std::int64_t changed = db::or_app_error("保存图片项目失败：", [&] {
    return pool.execute(
        "UPDATE projects SET name = ?, script = ?, aspect_ratio = ?, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ? AND type = ?",
        name, draft.prompt, draft.aspect_ratio, project_id, "image");
  });
  if (changed == 0)
    throw AppError::not_found("图片项目不存在");
}

ImageProjectView get_image_project(const Workspace& workspace, const std::string& project_id) {
  const db::models::Project project = image_project(*workspace.pool, project_id);
  const Uuid id = parse_project_id(project_id);
  // A snapshot, taken before the references and outputs are read; the view itself holds no lock.
  const bool busy = project_locked(workspace.storage_dir, id);
  return {.draft = {project.name, project.script, project.aspect_ratio},
          .references = ImageProjectReferences::of(reference_sources(*workspace.pool, project_id)),
          .outputs = outputs_of(*workspace.pool, project_id),
          .busy = busy};
}

ImageProjectReferences save_image_project_references(const Workspace& workspace,
                                                     const std::string& project_id,
                                                     const std::vector<std::string>& sources,
                                                     std::string_view reference_version) {
  const Uuid id = parse_project_id(project_id);
  // Unknown ids make no lock file; a delete may still land before the lock is held.
  image_project(*workspace.pool, project_id);
  // Held until the function returns, so the check, the comparison and the write below act on one
  // unchanging list among all savers that take this lock.
  const ProjectLock lock = lock_project(workspace.storage_dir, id);
  image_project(*workspace.pool, project_id);
  const std::vector<std::string> stored = reference_sources(*workspace.pool, project_id);
  // If two pages both loaded revision A and the first save turns it into B, the second still sends
  // A and is refused here, before anything is prepared or written.
  check_reference_revision(stored, reference_version);
  // The preparation gets the stored list as well as the requested one. What it returns is what
  // gets saved and reported back, so the new revision matches the database and not the raw
  // request.
  std::vector<std::string> prepared =
      characters::prepare_local_reference_sources(sources, stored, kReferenceLabel);
  store_references(*workspace.pool, project_id, prepared);
  return ImageProjectReferences::of(std::move(prepared));
}

void delete_project(const Workspace& workspace, const std::string& project_id) {
  const Uuid id = parse_project_id(project_id);
  const ProjectLock lock = lock_project(workspace.storage_dir, id);
  // The keys must be read before the project row goes, as the output rows that hold them may go
  // with it.
  const std::vector<std::string> keys = db::or_app_error("读取项目图片失败：", [&] {
    return texts_of(workspace.pool->query<TextColumn>(
        "SELECT storage_key FROM image_project_outputs WHERE project_id = ?", project_id));
  });
  // The number of deleted rows is not looked at, so an id without an image project raises no
  // not_found here.
  db::or_app_error("删除图片项目失败：", [&] {
    workspace.pool->execute("DELETE FROM projects WHERE id = ? AND type = ?", project_id, "image");
  });
  // Files go last: if the database delete throws, the project remains and its images are still on
  // disk.
  for (const std::string& key : keys)
    storage::delete_image(workspace.storage_dir, key);
}

}  // namespace kivo::image_projects
