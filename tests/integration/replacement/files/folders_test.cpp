/*
 * Checks how a clip's folder and the project rows that name it are found, loaded, repaired and
 * removed. Every test starts from a fresh workspace with a database and one complete folder for a
 * 240-frame clip, then damages a file or a row and looks at the error or the changed draft. Within
 * a test the steps build on each other, since files written or removed early stay that way for the
 * later checks.
 */
#include "services/replacement/files/folders.hpp"

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "services/replacement/draft/store.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using testkit::expect_app_error;
using testkit::write_file;

constexpr const char* kClipId = "0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c";
// The same message covers a missing record, a record of another clip and a missing source video.
constexpr const char* kLost = "本地参考视频已丢失，请重新选择";

class ClipFolders : public ::testing::Test {
 protected:
  // The people get fresh ids but no photo files, and the depth version is set, so a test can see
  // whether restoring drops either of them.
  ProjectDraft draft_with_people(std::size_t count) {
    ProjectDraft draft = *decode_draft(dump_json(testkit::draft_json(kClipId, 240, {240})));
    for (std::size_t i = 0; i < count; ++i)
      draft.people.push_back({Uuid::random_v4(), "甲", std::nullopt});
    draft.depth_version = Uuid::random_v4();
    return draft;
  }
  void store_draft(const std::string& project_id, const std::string& clip_id) {
    workspace.pool->execute(
        "INSERT INTO projects (id, name, type, replacement_draft) VALUES (?, 'p', 'replacement', "
        "?)",
        project_id, dump_json(testkit::draft_json(clip_id, 240, {240})));
  }

  // The order of these members matters: the workspace is built from files, and the folder is made
  // inside the workspace's directory.
  testkit::TestWorkspace files;
  Workspace workspace{files.storage(), files.root() / "exports", files.root() / "video-replacement",
                      std::make_shared<db::Pool>(files.pool()), Uuid::random_v4()};
  fs::path folder = testkit::make_clip_folder(workspace.video_replacement_dir, kClipId, 240);
};

TEST_F(ClipFolders, DraftDirNeedsAUuidAndTheClipRecord) {
  // An id in capitals without hyphens leads to the same folder as the usual spelling, while text
  // that is no UUID is refused before it can name a path.
  EXPECT_EQ(draft_dir(workspace, "0B7E4C1A2F4D4E5A9C1B3D2E1F0A9B8C"), folder);
  expect_app_error([&] { draft_dir(workspace, "../0b7e4c1a"); }, "视频换人任务不存在", "not_found");
  fs::remove(folder / "clip.json");
  expect_app_error([&] { draft_dir(workspace, kClipId); }, kLost, "not_found");
}

TEST_F(ClipFolders, LoadImportedClip) {
  EXPECT_EQ(load_imported_clip(workspace, kClipId).clip.frames, 240u);

  // The record must carry the id of the folder it lies in; one that names another clip counts as
  // lost.
  write_file(folder / "clip.json",
             dump_json(testkit::clip_json("5d0c5c39-6d7e-4a3f-8c3a-2b1e0f9d8c7b", 240)));
  expect_app_error([&] { load_imported_clip(workspace, kClipId); }, kLost, "not_found");

  // This is valid JSON without an id, and it is reported as damaged, not lost.
  write_file(folder / "clip.json", R"({"frames":240,"width":1,"height":1,"cuts":[0]})");
  expect_app_error([&] { load_imported_clip(workspace, kClipId); }, "参考视频信息损坏，请重新选择",
                   "error");

  // A good record goes back first, so that the source video is the only thing wrong in the next
  // two checks.
  write_file(folder / "clip.json", dump_json(testkit::clip_json(kClipId, 240)));
  fs::remove(folder / "source.mp4");
  expect_app_error([&] { load_imported_clip(workspace, kClipId); }, kLost, "not_found");
  fs::create_directory(folder / "source.mp4");
  expect_app_error([&] { load_imported_clip(workspace, kClipId); }, kLost, "not_found");

  fs::remove(folder / "clip.json");
  // A directory in place of the record exists but can't be read as a file, so this is a storage
  // error and not a lost clip.
  fs::create_directory(folder / "clip.json");
  expect_app_error([&] { load_imported_clip(workspace, kClipId); },
                   "无法读写视频换人素材，请检查可用磁盘空间和目录权限", "error");
}

TEST_F(ClipFolders, CleanPreview) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;  // none: no file
    std::size_t people;
    bool clean;
  };
  // An object is clean only when its flag is plainly false, whatever the number of people. A bare
  // list has no flag and is clean for one person but not for two. Unreadable JSON, a repeated key
  // or a missing file is not clean.
  const Case cases[] = {
      {"numbered false", R"({"numbered":false,"shots":[]})", 3, true},
      {"numbered true", R"({"numbered":true})", 1, false},
      {"numbered true, no people", R"({"numbered":true})", 0, false},
      {"bare list, one person", "[]", 1, true},
      {"bare list, two people", "[]", 2, false},
      {"no flag", R"({"shots":[]})", 1, false},
      {"not JSON", "{", 1, false},
      {"repeated key", R"({"numbered":false,"numbered":false})", 1, false},
      {"missing", std::nullopt, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file has to go, or the case without a file would read it.
    fs::remove(folder / "selection.json");
    if (c.selection)
      write_file(folder / "selection.json", *c.selection);
    EXPECT_EQ(has_clean_preview(folder, c.people), c.clean);
  }
}

TEST_F(ClipFolders, RestoreClipFiles) {
  write_file(folder / "depth.mp4");
  write_file(folder / "selection.json", R"({"numbered":false})");

  // A single person without a photo is dropped from the draft, but the depth version stays because
  // depth.mp4 exists and the selection is clean.
  ProjectDraft one = draft_with_people(1);
  EXPECT_TRUE(restore_clip_files(workspace, one));
  EXPECT_TRUE(one.people.empty()) << "the single person's photo is gone";
  EXPECT_TRUE(one.depth_version);

  ProjectDraft pictured = draft_with_people(1);
  write_file(folder / person_photo_name(pictured.people[0]));
  restore_clip_files(workspace, pictured);
  EXPECT_EQ(pictured.people.size(), 1u);

  // A person without an id is matched by the plain name person.jpg.
  ProjectDraft legacy = draft_with_people(0);
  legacy.people.push_back({std::nullopt, "老张", std::nullopt});
  write_file(folder / "person.jpg");
  restore_clip_files(workspace, legacy);
  EXPECT_EQ(legacy.people.size(), 1u);

  // With two people, missing photos remove nobody.
  ProjectDraft two = draft_with_people(2);
  restore_clip_files(workspace, two);
  EXPECT_EQ(two.people.size(), 2u);

  // Once a submission is recorded, the person stays even though no photo was written for the new
  // id.
  ProjectDraft submitted = draft_with_people(1);
  submitted.duration = 10;
  submitted.submission = Submission{Uuid::random_v4(), 10, 100, std::nullopt};
  restore_clip_files(workspace, submitted);
  EXPECT_EQ(submitted.people.size(), 1u);

  // A numbered preview is not clean, so the depth version is cleared although depth.mp4 is still
  // there.
  write_file(folder / "selection.json", R"({"numbered":true})");
  ProjectDraft outdated = draft_with_people(2);
  restore_clip_files(workspace, outdated);
  EXPECT_FALSE(outdated.depth_version);

  // The selection is made clean again, so that the missing depth.mp4 alone clears the version.
  write_file(folder / "selection.json", R"({"numbered":false})");
  fs::remove(folder / "depth.mp4");
  ProjectDraft no_depth = draft_with_people(2);
  restore_clip_files(workspace, no_depth);
  EXPECT_FALSE(no_depth.depth_version);

  // A missing source gives false, whereas an id that is no UUID throws.
  fs::remove(folder / "source.mp4");
  EXPECT_FALSE(restore_clip_files(workspace, no_depth));

  ProjectDraft foreign = draft_with_people(0);
  foreign.clip.id = "../elsewhere";
  expect_app_error([&] { restore_clip_files(workspace, foreign); }, "视频换人任务不存在",
                   "not_found");
}

TEST_F(ClipFolders, RemoveClip) {
  // Neither a malformed id nor the id of an unknown clip is an error, and neither touches the
  // existing folder.
  remove_clip(workspace, "no uuid");
  remove_clip(workspace, "5d0c5c39-6d7e-4a3f-8c3a-2b1e0f9d8c7b");
  EXPECT_TRUE(fs::exists(folder));
  // The nested file shows that the whole tree is removed, here through an id in capitals.
  write_file(folder / "batch-1" / "part.mp4");
  remove_clip(workspace, "0B7E4C1A-2F4D-4E5A-9C1B-3D2E1F0A9B8C");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(workspace.video_replacement_dir));
}

TEST_F(ClipFolders, DiscardUnusedClipKeepsANamedFolder) {
  // A stored draft that names the clip keeps its folder; the second clip has no such draft and is
  // deleted.
  store_draft(new_id(), kClipId);
  discard_unused_clip(workspace, kClipId);
  EXPECT_TRUE(fs::exists(folder));

  const std::string other = "5d0c5c39-6d7e-4a3f-8c3a-2b1e0f9d8c7b";
  const fs::path unused = testkit::make_clip_folder(workspace.video_replacement_dir, other, 240);
  discard_unused_clip(workspace, other);
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(ClipFolders, DraftStorageFailures) {
  workspace.pool->execute("DROP INDEX ix_projects_replacement_clip");
  // With the column renamed, queries for the draft fail. The folder must then survive, because
  // nothing has shown that it is unused.
  workspace.pool->execute("ALTER TABLE projects RENAME COLUMN replacement_draft TO gone");
  expect_app_error([&] { discard_unused_clip(workspace, kClipId); },
                   "暂时无法读取或保存视频换人项目，请重试", "error");
  expect_app_error([&] { load_draft_json(*workspace.pool, "p"); },
                   "暂时无法读取或保存视频换人项目，请重试", "error");
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(ClipFolders, LoadDraftJson) {
  expect_app_error([&] { load_draft_json(*workspace.pool, "p"); }, "视频换人项目不存在",
                   "not_found");
  // A project of another type is treated like a missing one, while a replacement project without a
  // draft gives an empty value.
  workspace.pool->execute("INSERT INTO projects (id, name, type) VALUES ('c', 'c', 'comic')");
  expect_app_error([&] { load_draft_json(*workspace.pool, "c"); }, "视频换人项目不存在",
                   "not_found");
  workspace.pool->execute("INSERT INTO projects (id, name, type) VALUES ('r', 'r', 'replacement')");
  EXPECT_FALSE(load_draft_json(*workspace.pool, "r"));
  store_draft("s", kClipId);
  EXPECT_TRUE(load_draft_json(*workspace.pool, "s"));
}

TEST_F(ClipFolders, CoverKeyFollowsTheCoverFile) {
  ProjectDraft draft = draft_with_people(0);
  // The key is built from the clip id, but it is given only while cover.jpg exists in the folder.
  EXPECT_EQ(draft_fields(workspace, draft).cover_storage_key, std::string(kClipId) + "_cover.jpg");
  fs::remove(folder / "cover.jpg");
  const DraftFields fields = draft_fields(workspace, draft);
  EXPECT_FALSE(fields.cover_storage_key);
  EXPECT_EQ(fields.status, "draft");
  EXPECT_EQ(fields.text, dump_json(to_json(draft)));
}

}  // namespace
}  // namespace kivo::replacement
