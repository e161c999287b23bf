/*
 * Gathers new people for a project, from saved characters or from a file dialog, and stores their
 * photos in the clip folder. Both sources are reduced to SelectionItem values, so the checks and
 * the storing that follow are shared. The items are collected before the FILES lock is taken; the
 * draft is then loaded and checked for a running generation, the head count and repeated
 * characters, and store_person_images runs last.
 */
#include "services/replacement/people/people.hpp"

#include <exception>
#include <set>

#include "runtime/spawn.hpp"
#include "services/characters/records.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/draft/records.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/files/picker.hpp"
#include "services/replacement/people/person_files.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/text.hpp"
#include "support/web_url.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

SelectionItem character_item(const Workspace& workspace, const std::string& character_id) {
  const characters::CharacterOut character =
      characters::get_character(*workspace.pool, character_id);
  if (character.kind != "person" || character.status != "active")
    throw AppError("请选择已保存的人物角色", error_code::invalid_character);
  // The storage key is joined to the storage folder below, so it must first pass as a valid file
  // name.
  if (!character.primary_image || !storage::is_valid_filename(character.primary_image->storage_key))
    throw AppError::invalid_image("该人物没有可用的参考图");
  return {workspace.storage_dir / character.primary_image->storage_key, character.name,
          character.id};
}

std::vector<SelectionItem> chosen_files(runtime::Platform& platform) {
  const std::vector<fs::path> picked =
      picked_files(platform, "选择新人物参考图",
                   {runtime::FileFilter{
                       "人物参考图", {"jpg", "jpeg", "png", "webp", "bmp", "tiff", "tif", "gif"}}},
                   true);
  std::vector<SelectionItem> items;
  for (const fs::path& entry : picked) {
    const auto path = chosen_file_path(entry);
    if (!path)
      throw AppError::error("请选择本机文件");
    items.push_back({*path, text::replace_invalid_utf8(path->filename().string()), std::nullopt});
  }
  return items;
}

// A paused batch does not block by itself, but a task does in every status except "completed" and
// "failed", so an unfamiliar status counts as running.
bool cloud_run_pending(const ProjectDraft& draft) {
  const bool task_active =
      draft.task && draft.task->status != "completed" && draft.task->status != "failed";
  return draft.submission || (draft.batch && !draft.batch->paused) || task_active;
}

void refuse_repeated_characters(const ProjectDraft& draft,
                                const std::vector<SelectionItem>& items) {
  // One set covers both cases: it starts with the draft's characters and grows with each item, so
  // an id repeated within the same request is refused too. Photos from disk carry no id and never
  // clash.
  std::set<std::string> characters;
  for (const ReplacementPerson& person : draft.people) {
    if (person.character_id)
      characters.insert(*person.character_id);
  }
  for (const SelectionItem& item : items) {
    if (item.character_id && !characters.insert(*item.character_id).second)
      throw AppError("该角色已添加", error_code::invalid_character);
  }
}

}  // namespace

std::optional<fs::path> chosen_file_path(const fs::path& entry) {
  const std::string text = entry.string();
  if (entry.is_absolute())
    return entry;
  return urls::local_file_path(text);
}

std::vector<ReplacementPerson> select_replacement_people(
    const Workspace& workspace, runtime::Platform& platform, const std::string& project_id,
    const std::optional<std::vector<std::string>>& character_ids) {
  std::vector<SelectionItem> items;
  if (character_ids) {
    if (character_ids->size() > kMaxPeople)
      throw AppError::invalid_image("人物参考图最多 5 张");
    for (const std::string& id : *character_ids)
      items.push_back(character_item(workspace, id));
  } else {
    items = chosen_files(platform);
    if (items.empty())
      return {};
  }

  // Taken after the dialog has closed, so an open dialog does not hold up other work that needs
  // the lock; held until the photos are stored.
  const auto files = FILES().acquire();
  std::optional<ProjectDraft> draft = decode_draft(load_draft_json(*workspace.pool, project_id));
  if (!draft)
    throw AppError::not_found("请先导入参考视频");
  const fs::path folder = draft_dir(workspace, draft->clip.id);
  restore_clip_files(workspace, *draft);
  if (cloud_run_pending(*draft))
    throw AppError::error("请等待当前生成任务结束");
  if (draft->people.size() + items.size() > kMaxPeople) {
    // The min keeps the unsigned subtraction from wrapping when the draft already exceeds the
    // limit. With a limit of 5, 3 people and 4 new items, 7 is refused and the message offers 2.
    const std::size_t left = kMaxPeople - std::min(kMaxPeople, draft->people.size());
    throw AppError::invalid_image("人物参考图最多 5 张，本次还可添加 " + std::to_string(left) +
                                  " 张");
  }
  refuse_repeated_characters(*draft, items);

  // The task borrows folder and items by reference, which holds because get() below waits for it
  // before either goes out of scope.
  auto stored =
      runtime::spawn_blocking([&folder, &items] { return store_person_images(folder, items); });
  try {
    return stored.get();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception&) {
    throw AppError::error("读取人物参考图时中断");
  }
}

}  // namespace kivo::replacement
