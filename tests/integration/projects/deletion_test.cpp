/*
 * Deletes projects of several types through the delete_project command and checks which rows and
 * files go and which must stay. ProjectDeletion fills the account's workspace directly with rows
 * and files, then remove() runs the command and helpers look at what is left. ReplacementDeletion
 * adds drafts and clip folders, because the draft decides whether a replacement project may go and
 * which folder goes with it. Unrelated files and projects stand next to the doomed ones to catch a
 * deletion that reaches too far, and two tests hold a lock themselves to see the command refuse or
 * wait.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "services/image_projects/lock.hpp"
#include "services/replacement/files/locks.hpp"
#include "testkit/character_library.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;

// Lets query_one return a bare count: from_row reads the first column, so the query must put the
// number there.
struct CountRow {
  std::int64_t value;
  static CountRow from_row(const db::Row& row) { return {row.int64_at(0)}; }
};

class ProjectDeletion : public ::testing::Test {
 protected:
  // The folders are created here because the tests write files straight into them, and an ofstream
  // does not create missing directories. The member order at the end of the class matters: session
  // needs core, workspace needs both, and rows needs the workspace's pool.
  ProjectDeletion()
      : session(core.open_account()),
        workspace(*core.state().workspace(*Uuid::parse(session.id))),
        rows(*workspace.pool) {
    fs::create_directories(workspace.storage_dir);
    fs::create_directories(workspace.video_replacement_dir);
  }

  const db::Pool& pool() const { return *workspace.pool; }

  app::Outcome remove(const std::string& project_id) {
    return core.call(session, "delete_project", {{"projectId", project_id}});
  }

  // A file of the media store under a new key.
  std::string stored(const std::string& extension = "png") {
    const std::string key = storage_key(extension);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a deletion can look for it.
    std::ofstream(workspace.storage_dir / key) << key;
    return key;
  }

  bool exists(const std::string& key) { return fs::exists(workspace.storage_dir / key); }

  std::int64_t rows_of(const std::string& sql, const std::string& project_id) {
    return pool().query_one<CountRow>(sql, project_id)->value;
  }

  bool project_exists(const std::string& project_id) {
    return rows_of("SELECT COUNT(*) FROM projects WHERE id = ?", project_id) == 1;
  }

  // A comic or video project with a file in every place a project keeps one.
  struct Media {
    std::string project;
    std::vector<std::string> keys;
  };
  // Makes six files: two shot images, one for an audio track, one for a video clip, one for a
  // completed segment and the cover. Each key goes into keys before its row is written, so back()
  // is the key that the row refers to. The second segment is pending and adds no file.
  Media storyboard_project(const std::string& type) {
    Media media{rows.project(type), {}};
    const std::string shot = rows.shot(media.project, 0);
    media.keys.push_back(stored());
    rows.shot_image(shot, media.keys.back(), true);
    media.keys.push_back(stored("jpeg"));
    rows.shot_image(shot, media.keys.back(), false);
    media.keys.push_back(stored("mp4"));
    pool().execute(
        "INSERT INTO audio_tracks (id, project_id, \"index\", text, storage_key) "
        "VALUES (?, ?, 0, '旁白', ?)",
        new_id(), media.project, media.keys.back());
    media.keys.push_back(stored("mp4"));
    pool().execute("INSERT INTO video_clips (id, project_id, storage_key) VALUES (?, ?, ?)",
                   new_id(), media.project, media.keys.back());
    media.keys.push_back(stored("mp4"));
    rows.segment(media.project, 0, {shot}, "completed", media.keys.back());
    rows.segment(media.project, 1, {shot}, "pending", "");
    media.keys.push_back(stored("jpg"));
    rows.set(media.project, "cover_storage_key = ?", media.keys.back());
    return media;
  }

  CommandHarness core;
  Session session;
  Workspace workspace;
  ProjectRows rows;
};

TEST_F(ProjectDeletion, StoryboardProjectsLoseEveryFileAndNothingElse) {
  // The type named unknown must be cleaned up like comic and video. A second full project in each
  // round shows that deletion keeps to the files of one project.
  for (const std::string type : {"comic", "video", "unknown"}) {
    SCOPED_TRACE(type);
    const Media doomed = storyboard_project(type);
    const Media kept = storyboard_project("video");

    EXPECT_EQ(value_of(remove(doomed.project)), ojson(nullptr));
    for (const auto& key : doomed.keys)
      EXPECT_FALSE(exists(key)) << key;
    for (const auto& key : kept.keys)
      EXPECT_TRUE(exists(key)) << key;
    EXPECT_FALSE(project_exists(doomed.project));
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM shots WHERE project_id = ?", doomed.project), 0);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM video_segments WHERE project_id = ?", doomed.project),
              0);
    EXPECT_TRUE(project_exists(kept.project));

    expect_error(remove(doomed.project), "项目不存在", "not_found");
  }
}

TEST_F(ProjectDeletion, KeysThatAreNoStorageKeysNeverReachTheDisk) {
  const std::string project = rows.project("comic");
  const fs::path outside = workspace.storage_dir.parent_path() / "outside.png";
  std::ofstream(outside) << "keep";
  const std::string upper = new_simple_id() + ".PNG";
  std::ofstream(workspace.storage_dir / upper) << "keep";
  const std::string shot = rows.shot(project, 0);
  // Three keys that must not be followed: a relative path out of the store, an absolute path,
  // which would replace the store folder when joined to it, and an upper-case extension. The last
  // file lies inside the store, so it stays because of the form of its key and not its place.
  rows.shot_image(shot, "../outside.png", false);
  rows.shot_image(shot, outside.string(), false);
  rows.shot_image(shot, upper, false);

  EXPECT_EQ(value_of(remove(project)), ojson(nullptr));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(workspace.storage_dir / upper));
}

TEST_F(ProjectDeletion, MissingProjectChangesNothing) {
  const Media kept = storyboard_project("comic");
  expect_error(remove(new_id()), "项目不存在", "not_found");
  for (const auto& key : kept.keys)
    EXPECT_TRUE(exists(key));
}

TEST_F(ProjectDeletion, ImageProjectLosesItsOutputsAndItsLockFile) {
  const std::string project = rows.project("image");
  const std::string first = stored();
  const std::string second = stored("jpeg");
  rows.image_output(project, first, "2026-01-01T00:00:00.000Z");
  rows.image_output(project, second, "2026-01-02T00:00:00.000Z");
  // The cover shares its key with the second output, so the same file is named twice and deletion
  // has to cope with that.
  rows.set(project, "cover_storage_key = ?", second);
  pool().execute(
      "INSERT INTO image_project_references (project_id, position, data_url) VALUES (?, 0, 'x')",
      project);
  const std::string other = rows.project("image");
  const std::string other_key = stored();
  rows.image_output(other, other_key, "2026-01-01T00:00:00.000Z");
  const fs::path lock_file =
      image_projects::lock_file_path(workspace.storage_dir, *Uuid::parse(project));

  {
    // While the test holds the project lock, deletion answers with an error and leaves the project
    // and its file in place. The lock is released at the end of this block, which the successful
    // deletion below depends on.
    const auto lock =
        image_projects::try_lock_project(workspace.storage_dir, *Uuid::parse(project));
    ASSERT_TRUE(lock);
    expect_error(remove(project), "项目正在处理图片，请稍后重试", "error");
    EXPECT_TRUE(project_exists(project));
    EXPECT_TRUE(exists(first));
  }

  EXPECT_EQ(value_of(remove(project)), ojson(nullptr));
  EXPECT_FALSE(project_exists(project));
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(exists(second));
  EXPECT_TRUE(exists(other_key));
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM image_project_references WHERE project_id = ?", project),
            0);
  EXPECT_FALSE(fs::exists(lock_file));
}

TEST_F(ProjectDeletion, ImageProjectWhoseIdIsNoUuid) {
  pool().execute("INSERT INTO projects (id, name, type) VALUES ('plain', 'x', 'image')");
  // The row exists, but for an image project an id that is no UUID is answered with not_found, in
  // a text of its own, and the row stays.
  expect_error(remove("plain"), "图片项目不存在", "not_found");
  EXPECT_TRUE(project_exists("plain"));
}

class ReplacementDeletion : public ProjectDeletion {
 protected:
  // A replacement project holding the draft text, with a work folder for the clip id.
  std::string replacement(const std::optional<std::string>& draft) {
    const std::string project = rows.project("replacement");
    rows.set(project, "replacement_draft = ?", draft);
    return project;
  }

  // The extra text is spliced in after "duration":5 and before the closing brace, so it has to
  // begin with a comma; passing ,"duration":6 yields a draft that holds this key twice.
  static std::string draft_of(const std::string& clip_id, const std::string& extra = "") {
    return R"({"clip":{"id":")" + clip_id +
           R"(","name":"a.mp4","frames":48,"width":64,"height":48,"cuts":[]},"shots":[{"end":48,"marks":[]}],"people":[],"depthVersion":null,"duration":5)" +
           extra + "}";
  }

  // The nested batch folder means that removal has to be recursive. The id is joined to the path
  // as it stands, so "../neighbour" puts the files beside the replacement folder.
  fs::path clip_folder(const std::string& clip_id) {
    const fs::path folder = workspace.video_replacement_dir / clip_id;
    fs::create_directories(folder / "batch-1");
    std::ofstream(folder / "source.mp4") << "clip";
    return folder;
  }
};

TEST_F(ReplacementDeletion, DraftDecidesWhetherTheProjectGoes) {
  const std::string submission =
      R"(,"submission":{"id":")" + new_id() + R"(","duration":5,"price":100},"task":null)";
  // The batch object is left open so that each case can close it with its own paused flag, or with
  // none.
  const std::string batch = R"(,"batch":{"id":")" + Uuid::random_v4().hyphenated() +
                            R"(","segments":[{"start":0,"end":48}])";
  // A submission blocks deletion, and so does a batch unless paused is true; a missing flag counts
  // as running. A null submission counts as none.
  struct Case {
    const char* name;
    std::string extra;
    bool deleted;
  } cases[] = {
      {"plain draft", "", true},
      {"null submission", R"(,"submission":null)", true},
      {"paused batch", batch + R"(,"paused":true})", true},
      {"submission", submission, false},
      {"running batch", batch + R"(,"paused":false})", false},
      {"batch without pause flag", batch + "}", false},
  };
  const std::string bystander = Uuid::random_v4().hyphenated();
  clip_folder(bystander);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = Uuid::random_v4().hyphenated();
    const fs::path folder = clip_folder(clip);
    const std::string project = replacement(draft_of(clip, c.extra));
    const auto outcome = remove(project);
    if (c.deleted) {
      EXPECT_EQ(value_of(outcome), ojson(nullptr));
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_FALSE(project_exists(project));
    } else {
      expect_error(outcome, "请先打开项目确认提交结果，再删除项目", "error");
      EXPECT_TRUE(fs::exists(folder / "source.mp4"));
      EXPECT_TRUE(project_exists(project));
    }
  }
  EXPECT_TRUE(fs::exists(workspace.video_replacement_dir / bystander / "source.mp4"));
}

TEST_F(ReplacementDeletion, EmptyDraftColumnTouchesNoFolder) {
  const std::string clip = Uuid::random_v4().hyphenated();
  clip_folder(clip);
  // Without a draft there is no clip id, so the project goes and the clip folder, which nothing
  // links to it, stays.
  const std::string project = replacement(std::nullopt);
  EXPECT_EQ(value_of(remove(project)), ojson(nullptr));
  EXPECT_FALSE(project_exists(project));
  EXPECT_TRUE(fs::exists(workspace.video_replacement_dir / clip / "source.mp4"));
}

TEST_F(ReplacementDeletion, UnreadableDraftsDeleteNothing) {
  const fs::path sibling = workspace.video_replacement_dir.parent_path() / "neighbour";
  fs::create_directories(sibling);
  const std::string clip = Uuid::random_v4().hyphenated();
  // A fault in the draft blocks deletion even where the clip id can still be read. A repeated
  // duration is an error and does not let the last value win, and a null paused is not the same as
  // leaving the flag out.
  struct Case {
    const char* name;
    std::string draft;
  } cases[] = {
      {"array", "[]"},
      {"clip id missing", R"({"clip":{},"shots":[],"duration":5})"},
      {"repeated key", draft_of(clip, R"(,"duration":6)")},
      {"no shots", R"({"clip":{"id":")" + clip + R"("},"duration":5})"},
      {"negative duration", R"({"clip":{"id":")" + clip + R"("},"shots":[],"duration":-1})"},
      {"submission of wrong type", draft_of(clip, R"(,"submission":1)")},
      {"paused null", draft_of(clip, R"(,"batch":{"id":")" + Uuid::random_v4().hyphenated() +
                                         R"(","segments":[],"paused":null})")},
  };
  // The cases share one clip folder, so a single wrong removal in the loop shows up in the check
  // at the end.
  clip_folder(clip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = replacement(c.draft);
    expect_error(remove(project), "视频换人项目的数据无法读取", "error");
    EXPECT_TRUE(project_exists(project));
    pool().execute("DELETE FROM projects WHERE id = ?", project);
  }
  EXPECT_TRUE(fs::is_directory(sibling));
  EXPECT_TRUE(fs::exists(workspace.video_replacement_dir / clip / "source.mp4"));
}

// Deletion reads a stored draft as every other step of the feature reads it.
TEST_F(ReplacementDeletion, ReadsTheDraftAsTheFeatureDoes) {
  const fs::path sibling = workspace.video_replacement_dir.parent_path() / "neighbour";
  fs::create_directories(sibling);
  // Both batches are paused and would allow deletion if they could be read; one fails on an id
  // that is no UUID, the other on a segment without an end.
  const std::string paused_batch = R"(,"batch":{"id":"b","segments":[{"start":0,"end":48}],)"
                                   R"("paused":true})";
  const std::string batch_without_end = R"(,"batch":{"id":")" + Uuid::random_v4().hyphenated() +
                                        R"(","segments":[{"start":0}],"paused":true})";
  // Odd ids are treated differently: a clip id that is no UUID still lets the project go but
  // removes no folder, while such a batch id makes the draft unreadable. A null batch counts as
  // none.
  struct Case {
    const char* name;
    std::string clip_id;
    std::string extra;
    bool deleted;
  } cases[] = {
      {"null batch", Uuid::random_v4().hyphenated(), R"(,"batch":null)", true},
      {"clip id no UUID", "clip-1", "", true},
      {"clip id is a path", "../neighbour", "", true},
      {"batch id no UUID", Uuid::random_v4().hyphenated(), paused_batch, false},
      {"segment without end", Uuid::random_v4().hyphenated(), batch_without_end, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For "../neighbour" this writes into the sibling folder, so source.mp4 there would vanish if
    // deletion used the id as a path.
    const fs::path folder = clip_folder(c.clip_id);
    const std::string project = replacement(draft_of(c.clip_id, c.extra));
    const auto outcome = remove(project);
    if (c.deleted) {
      EXPECT_EQ(value_of(outcome), ojson(nullptr));
      EXPECT_FALSE(project_exists(project));
    } else {
      expect_error(outcome, "视频换人项目的数据无法读取", "error");
      EXPECT_TRUE(project_exists(project));
    }
    // Only a clip id that is a UUID names a folder to remove.
    EXPECT_EQ(fs::exists(folder / "source.mp4"), !(c.deleted && Uuid::parse(c.clip_id)));
  }
  EXPECT_TRUE(fs::is_directory(sibling));
}

TEST_F(ReplacementDeletion, WaitsForTheFeatureLocks) {
  const std::string project = replacement(std::nullopt);
  std::optional<app::Outcome> outcome;
  // Declared outside the block so that join() runs after the lock is dropped; joining while still
  // holding it would wait forever.
  std::thread deletion;
  {
    const auto held = replacement::FILES().acquire();
    deletion = std::thread([&] { outcome = remove(project); });
    // One waiter means that the deletion has reached the lock and is blocked, so the project must
    // still be there.
    ASSERT_TRUE(testkit::eventually([] { return replacement::FILES().waiter_count() == 1; }));
    EXPECT_TRUE(project_exists(project));
  }
  deletion.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(value_of(*outcome), ojson(nullptr));
  EXPECT_FALSE(project_exists(project));
}

}  // namespace
}  // namespace kivo::testkit
