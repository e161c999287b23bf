/*
 * Opens, saves, adopts and discards replacement projects, keeping the project row and the clip
 * folder in step. A save loads the stored draft, settles the clip record, validates, writes the
 * row, and only then deletes what the change left behind. Code that needs both locks takes FILES
 * before PROJECT_FILES, so a save lets go of PROJECT_FILES before any cleanup that takes FILES.
 * Adoption does its lookup and both inserts in one transaction.
 */
#include "services/replacement/draft/projects.hpp"

#include <algorithm>
#include <filesystem>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "services/replacement/draft/rules.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultProjectName = "视频换人草稿";

struct NameAndDraft {
  std::string name;
  std::optional<std::string> draft;
  static NameAndDraft from_row(const db::Row& row) {
    return {row.text("name"), row.optional_text("replacement_draft")};
  }
};

// The id comes from a LEFT JOIN, so a row without an id (clip adopted, project since deleted)
// differs from no row at all (clip never adopted).
struct AdoptedProject {
  std::optional<std::string> id;
  static AdoptedProject from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

// What a save must tidy once its row is written.
struct Leftovers {
  // Stored people missing from the incoming draft; filled only while the clip stays the same.
  std::vector<ReplacementPerson> gone_people;
  std::optional<Uuid> replaced_batch;
  // The stored clip id when the draft moves to another clip.
  std::optional<std::string> abandoned_clip;
};

// Matches by id alone, so a person who was edited or moved in the list still counts as kept.
bool keeps(const std::vector<ReplacementPerson>& people, const ReplacementPerson& stored) {
  return std::any_of(people.begin(), people.end(),
                     [&](const ReplacementPerson& p) { return p.id == stored.id; });
}

// Puts the trusted clip record into the incoming draft and notes what the change leaves behind.
Leftovers settle_clip(const Workspace& workspace, const std::optional<ProjectDraft>& stored,
                      ProjectDraft& draft) {
  Leftovers leftovers;
  // On a first save or a change of clip the record is loaded by id, and whatever else the page
  // sent about the clip is dropped. People and batch are not compared here, since their files
  // belong to the old clip's folder.
  if (!stored || stored->clip.id != draft.clip.id) {
    draft.clip = load_imported_clip(workspace, draft.clip.id);
    if (stored)
      leftovers.abandoned_clip = stored->clip.id;
    return leftovers;
  }
  // For an unchanged clip the stored record wins, so a save cannot alter its frame count, size or
  // cuts.
  draft.clip = stored->clip;
  for (const ReplacementPerson& person : stored->people) {
    if (!keeps(draft.people, person))
      leftovers.gone_people.push_back(person);
  }
  // A batch counts as replaced when the draft drops it or carries another id; the same id keeps
  // its folder.
  if (stored->batch && (!draft.batch || draft.batch->id != stored->batch->id))
    leftovers.replaced_batch = stored->batch->id;
  return leftovers;
}

void write_draft(const Workspace& workspace, const std::string& project_id,
                 const ProjectDraft& draft, const DraftFields& fields) {
  const std::int64_t changed = db::or_app_error(draft_error, [&] {
    return workspace.pool->execute(
        "UPDATE projects SET replacement_draft = ?, status = ?, script = ?, cover_storage_key = ?, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ? AND type = ?",
        fields.text, fields.status, draft.clip.name, fields.cover_storage_key, project_id,
        "replacement");
  });
  // No changed row means the id is unknown or belongs to another project type. Throwing here stops
  // the save before any file is removed.
  if (changed != 1)
    throw AppError::not_found("视频换人项目不存在");
}

// The clip folder of a stored clip id; none when the id could not name a folder.
std::optional<fs::path> folder_of(const Workspace& workspace, std::string_view clip_id) {
  const std::optional<Uuid> id = Uuid::parse(clip_id);
  if (!id)
    return std::nullopt;
  return clip_folder(workspace, *id);
}

void remove_photos(const fs::path& folder, const std::vector<ReplacementPerson>& people) {
  for (const ReplacementPerson& person : people) {
    // With an error code, remove reports a failure instead of throwing, and a photo that is
    // already gone is no error.
    std::error_code ignored;
    fs::remove(folder / person_photo_name(person), ignored);
  }
}

void remove_batch_folder(const fs::path& folder, const Uuid& batch_id) {
  // Call this without holding PROJECT_FILES: waiting for FILES while holding it could deadlock
  // with code that takes the two in the usual order.
  const runtime::FifoMutex::Guard files = FILES().acquire();
  std::error_code ignored;
  fs::remove_all(folder / batch_folder_name(batch_id), ignored);
}

void discard_abandoned_clip(const Workspace& workspace, const std::string& clip_id) {
  const runtime::FifoMutex::Guard files = FILES().acquire();
  const runtime::FifoMutex::Guard drafts = PROJECT_FILES().acquire();
  try {
    // The project row is already written, so an AppError from here is logged and the save still
    // succeeds.
    discard_unused_clip(workspace, clip_id);
  } catch (const AppError& e) {
    log::core().warn("清理视频换人旧素材失败: {}", e.message());
  }
}

// Drops the extension, so "dance.mp4" becomes "dance"; a blank stem falls back to the default
// name.
std::string adopted_name(const std::string& clip_name) {
  const std::string stem = fs::path(clip_name).stem().string();
  return text::is_blank(stem) ? std::string(kDefaultProjectName) : stem;
}

// Both files must be there; a file system error counts as missing.
bool has_clip_files(const fs::path& folder) {
  std::error_code ignored;
  return fs::exists(folder / kClipFile, ignored) && fs::exists(folder / kSourceFile, ignored);
}

}  // namespace

ojson ReplacementProject::to_json() const {
  return ojson{{"name", name},
               {"draft", draft ? replacement::to_json(*draft) : ojson(nullptr)},
               {"sourceAvailable", source_available}};
}

ReplacementProject get_replacement_project(const Workspace& workspace,
                                           const std::string& project_id) {
  std::optional<NameAndDraft> row = db::or_app_error(draft_error, [&] {
    return workspace.pool->query_one<NameAndDraft>(
        "SELECT name, replacement_draft FROM projects WHERE id = ? AND type = ?", project_id,
        "replacement");
  });
  if (!row)
    throw AppError::not_found("视频换人项目不存在");
  // Source availability starts as true and is checked only when there is a draft, so a project
  // without one reports true.
  ReplacementProject project{row->name, decode_draft(row->draft), true};
  if (project.draft)
    project.source_available = restore_clip_files(workspace, *project.draft);
  return project;
}

void save_replacement_project(const Workspace& workspace, const std::string& project_id,
                              ProjectDraft draft) {
  Leftovers leftovers;
  std::optional<fs::path> folder;
  {
    // Held from the load to the write, so that the draft compared against is the one being
    // overwritten.
    const runtime::FifoMutex::Guard drafts = PROJECT_FILES().acquire();
    // Must come before settle_clip: a person still in the legacy place would be missing from the
    // people list, look removed, and lose the photo. decode_draft does the same for the stored
    // side.
    draft.import_legacy_person();
    const std::optional<ProjectDraft> stored =
        decode_draft(load_draft_json(*workspace.pool, project_id));
    leftovers = settle_clip(workspace, stored, draft);
    // Runs after settle_clip, so the marking is checked against the settled frame count and not
    // the page's.
    validate_draft(draft);
    const DraftFields fields = draft_fields(workspace, draft);
    write_draft(workspace, project_id, draft, fields);
    // This is the new clip's folder. Gone people and a replaced batch are reported only when the
    // clip is unchanged, so it is also the folder their files are in.
    folder = folder_of(workspace, draft.clip.id);
    if (folder)
      remove_photos(*folder, leftovers.gone_people);
  }
  if (leftovers.replaced_batch && folder)
    remove_batch_folder(*folder, *leftovers.replaced_batch);
  if (leftovers.abandoned_clip)
    discard_abandoned_clip(workspace, *leftovers.abandoned_clip);
}

std::optional<std::string> adopt_replacement_draft(const Workspace& workspace, ProjectDraft draft) {
  const runtime::FifoMutex::Guard drafts = PROJECT_FILES().acquire();
  const Uuid clip_id = parse_uuid(draft.clip.id);
  // One canonical spelling serves the lookup, the clip load and the import row.
  const std::string clip_text = clip_id.hyphenated();
  return db::or_app_error(draft_error, [&]() -> std::optional<std::string> {
    db::PooledConnection connection = workspace.pool->acquire();
    // An immediate transaction takes SQLite's write lock up front, so two adoptions of one clip
    // cannot both find it missing.
    db::Transaction transaction(*connection, db::Transaction::Mode::immediate);
    const std::optional<AdoptedProject> adopted = connection->query_one<AdoptedProject>(
        "SELECT p.id FROM video_replacement_imports i LEFT JOIN projects p ON p.id = "
        "i.project_id WHERE i.clip_id = ?",
        clip_text);
    // Any import row ends the adoption: it gives the existing project's id, or none if that
    // project was deleted, so a deleted project is not created again.
    if (adopted)
      return adopted->id;
    if (!has_clip_files(clip_folder(workspace, clip_id)))
      return std::nullopt;

    draft.import_legacy_person();
    draft.clip = load_imported_clip(workspace, clip_text);
    validate_draft(draft);
    const DraftFields fields = draft_fields(workspace, draft);
    const std::string project_id = new_id();
    connection->execute(
        "INSERT INTO projects (id, name, type, script, status, cover_storage_key, "
        "replacement_draft) VALUES (?, ?, ?, ?, ?, ?, ?)",
        project_id, adopted_name(draft.clip.name), "replacement", draft.clip.name, fields.status,
        fields.cover_storage_key, fields.text);
    // Committed together with the project, this row is what makes a repeated call return the same
    // id.
    connection->execute("INSERT INTO video_replacement_imports (clip_id, project_id) VALUES (?, ?)",
                        clip_text, project_id);
    transaction.commit();
    return project_id;
  });
}

void discard_replacement_draft(const Workspace& workspace, const std::string& draft_id) {
  const runtime::FifoMutex::Guard files = FILES().acquire();
  const runtime::FifoMutex::Guard drafts = PROJECT_FILES().acquire();
  discard_unused_clip(workspace, parse_uuid(draft_id).hyphenated());
}

}  // namespace kivo::replacement
