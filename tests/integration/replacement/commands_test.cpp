/*
 * Drives the get, save, adopt and discard commands of replacement projects through the command
 * harness and compares three things: the answer, the row in projects and the clip's folder on
 * disk. A clip folder is made first, a project is then inserted or adopted, and a save writes the
 * draft to the row before it cleans up files the draft no longer needs. The threaded tests hold
 * PROJECT_FILES or FILES themselves and wait until the command queues for it, which fixes the
 * order in which the two locks are taken and released.
 */
#include <gtest/gtest.h>

#include <thread>

#include "db/pool.hpp"
#include "services/replacement/files/locks.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;

constexpr const char* kClipA = "0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c";
constexpr const char* kClipB = "5d0c5c39-6d7e-4a3f-8c3a-2b1e0f9d8c7b";
constexpr const char* kPersonA = "11111111-2222-4333-8444-555555555555";
constexpr const char* kPersonB = "66666666-7777-4888-9999-aaaaaaaaaaaa";
// Both save and adopt answer with this when the clip already belongs to another project's draft.
constexpr const char* kStorageFailure = "暂时无法读取或保存视频换人项目，请重试";

// The columns a save can change, compared as a whole, so one equality shows that a refused command
// left all four alone. The optionals keep NULL apart from an empty text.
struct StoredRow {
  std::string status, script;
  std::optional<std::string> cover, draft;
  static StoredRow from_row(const db::Row& row) {
    return {row.text("status"), row.text("script"), row.optional_text("cover_storage_key"),
            row.optional_text("replacement_draft")};
  }
  bool operator==(const StoredRow&) const = default;
};

class ReplacementCommands : public ::testing::Test {
 protected:
  Workspace workspace() { return *core.state().workspace(*Uuid::parse(session.id)); }
  const db::Pool& pool() { return *workspace().pool; }
  fs::path clips() { return workspace().video_replacement_dir; }
  fs::path clip(const std::string& id) { return clips() / id; }

  app::Outcome get(const std::string& project_id) {
    return core.call(session, "get_replacement_project", {{"projectId", project_id}});
  }
  app::Outcome save(const std::string& project_id, const json& draft) {
    return core.call(session, "save_replacement_project",
                     {{"projectId", project_id}, {"draft", draft}});
  }
  app::Outcome adopt(const json& draft) {
    return core.call(session, "adopt_replacement_draft", {{"draft", draft}});
  }
  app::Outcome discard(const std::string& clip_id) {
    return core.call(session, "discard_replacement_draft", {{"draftId", clip_id}});
  }
  StoredRow row(const std::string& project_id) {
    return *pool().query_one<StoredRow>("SELECT * FROM projects WHERE id = ?", project_id);
  }
  json stored_draft(const std::string& project_id) { return json::parse(*row(project_id).draft); }
  // A replacement project holding a saved draft of a fresh clip.
  std::string saved_project(const std::string& clip_id, json draft = {}) {
    // The folder has to exist before the save, because a project's first save takes the clip's
    // record from it.
    make_clip_folder(clips(), clip_id, 240);
    const std::string id = rows.project("replacement");
    // An omitted argument arrives as JSON null and is replaced by a plain draft with a single shot
    // over all 240 frames.
    if (draft.is_null())
      draft = draft_json(clip_id, 240, {240});
    EXPECT_EQ(save(id, draft).kind, Kind::value);
    return id;
  }

  // The order of these members matters: the account is opened on the harness, and rows is built
  // from pool(), which needs both.
  CommandHarness core;
  Session session = core.open_account();
  ProjectRows rows{pool()};
};

TEST_F(ReplacementCommands, GetWithoutDraft) {
  const std::string id = rows.project("replacement", "我的换人");
  // Compared as text, so the order of the keys counts too. Without a draft there is no clip to
  // miss, and the source is reported as available.
  EXPECT_EQ(value_of(get(id)).dump(), R"({"name":"我的换人","draft":null,"sourceAvailable":true})");
}

TEST_F(ReplacementCommands, GetRefusals) {
  expect_error(get(new_id()), "视频换人项目不存在", "not_found");
  // A project of another kind is answered exactly like one that does not exist.
  expect_error(get(rows.project("comic")), "视频换人项目不存在", "not_found");
  const std::string broken = rows.project("replacement");
  // Valid JSON of the wrong shape: clip is a number where an object is expected.
  rows.set(broken, "replacement_draft = ?", std::string(R"({"clip":1})"));
  expect_error(get(broken), "视频换人项目的数据无法读取", "error");
  const std::string foreign = rows.project("replacement");
  // The clip id names a folder under the clips directory, so an id that is not a UUID is refused
  // even when it comes from the stored draft.
  json draft = draft_json("../x", 240, {240});
  rows.set(foreign, "replacement_draft = ?", dump_json(draft));
  expect_error(get(foreign), "视频换人任务不存在", "not_found");
}

TEST_F(ReplacementCommands, GetAdjustsTheAnswerOnly) {
  json draft = draft_json(kClipA, 240, {240});
  draft["people"] = json::array({person_json(kPersonA, "甲")});
  draft["depthVersion"] = kPersonB;
  const std::string id = saved_project(kClipA, draft);
  // Kept as raw text, not parsed, so that a rewrite with the same meaning but other bytes would
  // show as well. The answer below loses the person and the depth version while the row keeps
  // both.
  const std::string stored = *row(id).draft;

  const ojson answer = value_of(get(id));
  EXPECT_EQ(answer["draft"]["people"], ojson::array());
  EXPECT_EQ(answer["draft"]["depthVersion"], nullptr);
  EXPECT_EQ(answer["sourceAvailable"], true);
  EXPECT_EQ(*row(id).draft, stored);

  // Availability follows the file on disk at the time of the call and is not remembered from the
  // call before.
  fs::remove(clip(kClipA) / "source.mp4");
  EXPECT_EQ(value_of(get(id))["sourceAvailable"], false);
}

TEST_F(ReplacementCommands, FirstSaveTakesTheClipFromItsFolder) {
  make_clip_folder(clips(), kClipA, 240);
  const std::string id = rows.project("replacement");
  json draft = draft_json(kClipA, 240, {240});
  // The name and cuts differ from the folder's clip.json on purpose: the stored clip, and the
  // script column that carries its name, must come from the folder and not from the page.
  draft["clip"]["name"] = "别的名字.mov";
  draft["clip"]["cuts"] = {0, 7};
  draft["person"] = "老张";
  ASSERT_EQ(value_of(save(id, draft)), nullptr);

  const StoredRow stored = row(id);
  EXPECT_EQ(stored.status, "draft");
  EXPECT_EQ(stored.script, "参考.mp4");
  EXPECT_EQ(stored.cover, std::string(kClipA) + "_cover.jpg");
  const json written = json::parse(*stored.draft);
  EXPECT_EQ(written["clip"], clip_json(kClipA, 240));
  // The older single person field is turned into the first entry of people and is not stored
  // itself.
  EXPECT_FALSE(written.contains("person"));
  EXPECT_EQ(written["people"][0]["name"], "老张");
  // Dumping the parsed draft again gives the same length only if the stored text has no extra
  // white space; comparing sizes leaves the order of keys free.
  EXPECT_EQ(dump_json(json::parse(*stored.draft)).size(), stored.draft->size()) << "compact";
}

TEST_F(ReplacementCommands, LaterSavesKeepTheStoredClip) {
  const std::string id = saved_project(kClipA);
  // The folder's record now says 480 frames and the draft below says 999, yet the stored 240 must
  // survive: after the first save the row is the source for the clip. Other fields, such as
  // duration, still come from the draft.
  write_file(clip(kClipA) / "clip.json", dump_json(clip_json(kClipA, 480)));
  json draft = draft_json(kClipA, 240, {240});
  draft["clip"]["frames"] = 999;
  draft["clip"]["cuts"] = {0, 5};
  draft["duration"] = 7;
  ASSERT_EQ(save(id, draft).kind, Kind::value);
  EXPECT_EQ(stored_draft(id)["clip"], clip_json(kClipA, 240));
  EXPECT_EQ(stored_draft(id)["duration"], 7);
}

TEST_F(ReplacementCommands, SaveRefusalsWriteNothing) {
  const std::string id = saved_project(kClipA);
  const StoredRow before = row(id);
  json six = draft_json(kClipA, 240, {240});
  // Six people, one more than the limit of five.
  for (int i = 0; i < 6; ++i)
    six["people"].push_back(person_json(new_id(), "甲"));
  expect_error(save(id, six), "人物参考图最多 5 张", "invalid_image");
  // The only shot ends at frame 120, so half of the 240-frame clip belongs to no shot.
  expect_error(save(id, draft_json(kClipA, 240, {120})), "人物选择或镜头分界无效，请重新标记",
               "error");
  // The last argument is the duration, 10 when left out; 16 is out of range.
  expect_error(save(id, draft_json(kClipA, 240, {240}, 16)), "视频换人项目的成片时长或报价无效",
               "error");
  expect_error(save(new_id(), draft_json(kClipA, 240, {240})), "视频换人项目不存在", "not_found");
  expect_error(save(rows.project("comic"), draft_json(kClipA, 240, {240})), "视频换人项目不存在",
               "not_found");
  EXPECT_EQ(row(id), before);

  // With the other fields missing the argument cannot be read at all, which is a refusal naming
  // the argument and not one of the command's own errors.
  const app::Outcome malformed = save(id, {{"clip", clip_json(kClipA, 240)}});
  EXPECT_EQ(malformed.kind, Kind::refusal);
  EXPECT_NE(malformed.text.find("`draft`"), std::string::npos) << malformed.text;
}

TEST_F(ReplacementCommands, FirstSaveOfAMissingClip) {
  const std::string id = rows.project("replacement");
  expect_error(save(id, draft_json(kClipA, 240, {240})), "本地参考视频已丢失，请重新选择",
               "not_found");
  // An id that is not a UUID is told apart from a well-formed id whose folder is gone.
  expect_error(save(id, draft_json("clip", 240, {240})), "视频换人任务不存在", "not_found");
  EXPECT_FALSE(row(id).draft);
}

TEST_F(ReplacementCommands, SaveDeletesOnlyThePhotosOfPeopleWhoLeft) {
  json draft = draft_json(kClipA, 240, {240});
  draft["people"] = {person_json(kPersonA, "甲"), person_json(kPersonB, "乙")};
  const std::string id = saved_project(kClipA, draft);
  const fs::path photo_a = clip(kClipA) / ("person-" + std::string(kPersonA) + ".jpg");
  const fs::path photo_b = clip(kClipA) / ("person-" + std::string(kPersonB) + ".jpg");
  // The photos are written after the first save, so it is the two saves below that decide their
  // fate.
  write_file(photo_a);
  write_file(photo_b);

  // People are matched by id: neither the swapped order nor the new name makes anyone count as
  // gone.
  draft["people"] = {person_json(kPersonB, "乙改名"), person_json(kPersonA, "甲")};
  ASSERT_EQ(save(id, draft).kind, Kind::value);
  EXPECT_TRUE(fs::exists(photo_a));
  EXPECT_TRUE(fs::exists(photo_b));

  draft["people"] = {person_json(kPersonB, "乙")};
  ASSERT_EQ(save(id, draft).kind, Kind::value);
  EXPECT_FALSE(fs::exists(photo_a));
  EXPECT_TRUE(fs::exists(photo_b));
}

TEST_F(ReplacementCommands, SaveDropsTheLegacyPhotoWhenNoPersonWithoutIdStays) {
  const std::string id = saved_project(kClipA);
  json draft = draft_json(kClipA, 240, {240});
  draft["person"] = "老张";
  ASSERT_EQ(save(id, draft).kind, Kind::value);
  // person.jpg is the photo of a person without an id. It stays while such a person is in the
  // draft and goes once everyone listed has an id.
  write_file(clip(kClipA) / "person.jpg");
  draft.erase("person");
  draft["people"] = {{{"id", nullptr}, {"name", "老张"}}};
  ASSERT_EQ(save(id, draft).kind, Kind::value);
  EXPECT_TRUE(fs::exists(clip(kClipA) / "person.jpg"));
  draft["people"] = {person_json(kPersonA, "甲")};
  ASSERT_EQ(save(id, draft).kind, Kind::value);
  EXPECT_FALSE(fs::exists(clip(kClipA) / "person.jpg"));
}

// A 400-frame draft cut into two segments, 0–360 and 360–400, that meet without a gap and cover
// the clip. The request ids are fresh on each call, so two drafts with the same batch id still
// differ, and only the batch id decides whether its folder is kept.
json long_draft(const std::string& clip_id, const std::string& batch_id) {
  json draft = draft_json(clip_id, 400, {400});
  draft["clip"] = clip_json(clip_id, 400);
  draft["shots"][0]["marks"].push_back(mark_json(0));
  draft["batch"] = {{"id", batch_id},
                    {"segments",
                     {{{"start", 0},
                       {"end", 360},
                       {"request", {{"id", new_id()}, {"duration", 15}, {"price", 9}}}},
                      {{"start", 360},
                       {"end", 400},
                       {"request", {{"id", new_id()}, {"duration", 5}, {"price", 9}}}}}},
                    {"paused", true}};
  return draft;
}

TEST_F(ReplacementCommands, SaveRemovesAReplacedBatchFolder) {
  make_clip_folder(clips(), kClipA, 400);
  const std::string id = rows.project("replacement");
  const std::string batch = new_id();
  ASSERT_EQ(save(id, long_draft(kClipA, batch)).kind, Kind::value);
  // The paused batch shows in the status column as failed, where a draft without a batch is stored
  // as draft.
  EXPECT_EQ(row(id).status, "failed");
  const fs::path folder = clip(kClipA) / ("batch-" + batch);
  write_file(folder / "part-1-v2.mp4");

  ASSERT_EQ(save(id, long_draft(kClipA, batch)).kind, Kind::value);
  EXPECT_TRUE(fs::exists(folder));

  const std::string next = new_id();
  ASSERT_EQ(save(id, long_draft(kClipA, next)).kind, Kind::value);
  EXPECT_FALSE(fs::exists(folder));

  write_file(clip(kClipA) / ("batch-" + next) / "part-2-v2.mp4");
  // Dropping the batch altogether removes its folder just as replacing it does, while the clip's
  // source beside it is untouched.
  json plain = long_draft(kClipA, next);
  plain.erase("batch");
  ASSERT_EQ(save(id, plain).kind, Kind::value);
  EXPECT_FALSE(fs::exists(clip(kClipA) / ("batch-" + next)));
  EXPECT_TRUE(fs::exists(clip(kClipA) / "source.mp4"));
}

TEST_F(ReplacementCommands, SaveMovingToAnotherClip) {
  const std::string id = saved_project(kClipA);
  const StoredRow before = row(id);
  // The new clip has to be found before anything changes; otherwise a refused move would cost the
  // project the clip it has.
  expect_error(save(id, draft_json(kClipB, 240, {240})), "本地参考视频已丢失，请重新选择",
               "not_found");
  EXPECT_EQ(row(id), before);
  EXPECT_TRUE(fs::exists(clip(kClipA)));

  // Clip B has no cover, so the move must clear the cover key left from clip A and not keep
  // pointing at a deleted clip. The folder of the clip left behind is removed.
  make_clip_folder(clips(), kClipB, 240, /*cover=*/false);
  ASSERT_EQ(save(id, draft_json(kClipB, 240, {240})).kind, Kind::value);
  EXPECT_FALSE(fs::exists(clip(kClipA)));
  EXPECT_TRUE(fs::exists(clip(kClipB)));
  EXPECT_EQ(row(id).cover, std::nullopt);
}

TEST_F(ReplacementCommands, SaveOfAClipHeldByAnotherProject) {
  const std::string first = saved_project(kClipA);
  const std::string second = saved_project(kClipB);
  const StoredRow first_row = row(first), second_row = row(second);
  // Only one project can hold a clip. The save fails before any clean-up, so the second project
  // keeps its row and the folder of clip B; deleting the old folder first would lose it to a
  // failed save.
  expect_error(save(second, draft_json(kClipA, 240, {240})), kStorageFailure, "error");
  EXPECT_EQ(row(first), first_row);
  EXPECT_EQ(row(second), second_row);
  EXPECT_TRUE(fs::exists(clip(kClipB)));
}

TEST_F(ReplacementCommands, SaveWaitsForFilesOnlyForItsCleanUp) {
  make_clip_folder(clips(), kClipA, 400);
  const std::string id = rows.project("replacement");
  const std::string batch = new_id();
  ASSERT_EQ(save(id, long_draft(kClipA, batch)).kind, Kind::value);
  const fs::path folder = clip(kClipA) / ("batch-" + batch);
  write_file(folder / "part-1-v2.mp4");

  // With FILES held here, the save can write its row but not delete the old batch folder.
  auto files = replacement::FILES().acquire();
  std::thread saving([&] { EXPECT_EQ(save(id, long_draft(kClipA, new_id())).kind, Kind::value); });
  ASSERT_TRUE(testkit::eventually([] { return replacement::FILES().waiter_count() == 1; }));
  EXPECT_NE(stored_draft(id)["batch"]["id"], batch) << "the row is written before the clean-up";
  EXPECT_TRUE(fs::exists(folder));
  // The lock taken by this check is a temporary, let go at the end of the statement. A save that
  // kept PROJECT_FILES while waiting for FILES could deadlock with a discard, which takes the two
  // in the opposite order.
  EXPECT_TRUE(replacement::PROJECT_FILES().try_acquire()) << "released before FILES";
  { auto released = std::move(files); }
  saving.join();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReplacementCommands, SavesOfAnyProjectsWaitForEachOther) {
  const std::string id = saved_project(kClipA);
  // One lock serves the drafts of all projects. While it is held the save waits, and the stored
  // duration stays at 10 until the release lets it become 12.
  auto drafts = replacement::PROJECT_FILES().acquire();
  std::thread saving(
      [&] { EXPECT_EQ(save(id, draft_json(kClipA, 240, {240}, 12)).kind, Kind::value); });
  ASSERT_TRUE(testkit::eventually([] { return replacement::PROJECT_FILES().waiter_count() == 1; }));
  EXPECT_EQ(stored_draft(id)["duration"], 10);
  { auto released = std::move(drafts); }
  saving.join();
  EXPECT_EQ(stored_draft(id)["duration"], 12);
}

TEST_F(ReplacementCommands, AdoptOnce) {
  make_clip_folder(clips(), kClipA, 240);
  json draft = draft_json(kClipA, 240, {240});
  // As with a first save, the clip is taken from its folder, so the 999 must not reach the row.
  draft["clip"]["frames"] = 999;
  draft["person"] = "老张";
  const ojson adopted = value_of(adopt(draft));
  ASSERT_TRUE(adopted.is_string());
  const std::string id = adopted.get<std::string>();
  EXPECT_TRUE(Uuid::parse(id));
  const StoredRow stored = row(id);
  EXPECT_EQ(stored.script, "参考.mp4");
  EXPECT_EQ(stored.status, "draft");
  EXPECT_EQ(stored.cover, std::string(kClipA) + "_cover.jpg");
  EXPECT_EQ(json::parse(*stored.draft)["clip"], clip_json(kClipA, 240));
  EXPECT_EQ(json::parse(*stored.draft)["people"][0]["name"], "老张");
  EXPECT_EQ(value_of(get(id))["name"], "参考");

  // A second adoption of the same clip answers with the first project's id and ignores the changed
  // duration, so repeating the call neither makes a second project nor overwrites the first.
  draft["duration"] = 12;
  EXPECT_EQ(value_of(adopt(draft)), id);
  EXPECT_EQ(row(id), stored);

  // Once the project is deleted, adopting the clip again answers null: the clip still counts as
  // adopted, and the deleted project does not come back.
  pool().execute("DELETE FROM projects WHERE id = ?", id);
  EXPECT_EQ(value_of(adopt(draft)), nullptr);
}

TEST_F(ReplacementCommands, AdoptedProjectNames) {
  struct Case {
    const char* clip_name;
    const char* project_name;
  };
  // Only the last extension is cut, so a.b.mov becomes a.b. A name with nothing but spaces left
  // gets the default, while any other keeps its outer spaces.
  const Case cases[] = {
      {"  .mp4", "视频换人草稿"}, {"", "视频换人草稿"},     {"  片段 一 .mp4", "  片段 一 "},
      {"a.b.mov", "a.b"},         {"无扩展名", "无扩展名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip_name);
    const std::string clip_id = new_id();
    make_clip_folder(clips(), clip_id, 240);
    // The tested name is put in clip.json and not in the draft, since the folder's record is what
    // names the project.
    json record = clip_json(clip_id, 240, c.clip_name);
    write_file(clip(clip_id) / "clip.json", dump_json(record));
    const ojson id = value_of(adopt(draft_json(clip_id, 240, {240})));
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(value_of(get(id.get<std::string>()))["name"], c.project_name);
  }
}

TEST_F(ReplacementCommands, AdoptRefusalsLeaveNothing) {
  // A clip without its folder or its source answers null and is no error: there is simply nothing
  // to adopt.
  EXPECT_EQ(value_of(adopt(draft_json(kClipA, 240, {240}))), nullptr) << "no clip folder";
  make_clip_folder(clips(), kClipA, 240);
  fs::remove(clip(kClipA) / "source.mp4");
  EXPECT_EQ(value_of(adopt(draft_json(kClipA, 240, {240}))), nullptr) << "no source";
  write_file(clip(kClipA) / "source.mp4");

  expect_error(adopt(draft_json("not-a-clip", 240, {240})), "视频换人任务不存在", "not_found");
  expect_error(adopt(draft_json(kClipA, 240, {240}, 20)), "视频换人项目的成片时长或报价无效",
               "error");
  // A record that names clip B inside the folder of clip A is treated as a missing clip; the empty
  // object further down cannot be read as a record and gets a message of its own.
  write_file(clip(kClipA) / "clip.json", dump_json(clip_json(kClipB, 240)));
  expect_error(adopt(draft_json(kClipA, 240, {240})), "本地参考视频已丢失，请重新选择",
               "not_found");
  write_file(clip(kClipA) / "clip.json", "{}");
  expect_error(adopt(draft_json(kClipA, 240, {240})), "参考视频信息损坏，请重新选择", "error");

  struct Count {
    std::int64_t n;
    static Count from_row(const db::Row& row) { return {row.int64_at(0)}; }
  };
  // Both tables are counted, since an import entry left by a refused adoption could keep a later
  // one from making a project.
  EXPECT_EQ(pool().query_one<Count>("SELECT COUNT(*) FROM projects")->n, 0);
  EXPECT_EQ(pool().query_one<Count>("SELECT COUNT(*) FROM video_replacement_imports")->n, 0);
}

TEST_F(ReplacementCommands, AdoptOfAClipAnotherDraftHolds) {
  saved_project(kClipA);
  // The clip came into use through a save, not an adoption, so the answer is an error and not the
  // holder's id.
  expect_error(adopt(draft_json(kClipA, 240, {240})), kStorageFailure, "error");
}

TEST_F(ReplacementCommands, Discard) {
  saved_project(kClipA);
  // Discarding a clip that a project holds answers like a success but leaves the folder, so the
  // project keeps its video.
  EXPECT_EQ(value_of(discard(kClipA)), nullptr);
  EXPECT_TRUE(fs::exists(clip(kClipA)));

  make_clip_folder(clips(), kClipB, 240);
  // The id of clip B in upper case without hyphens; it must lead to the folder named in the
  // hyphenated lower-case form.
  EXPECT_EQ(value_of(discard("5D0C5C396D7E4A3F8C3A2B1E0F9D8C7B")), nullptr);
  EXPECT_FALSE(fs::exists(clip(kClipB)));
  // The folder is already gone, and discarding it again is no error.
  EXPECT_EQ(value_of(discard(kClipB)), nullptr);

  expect_error(discard("../" + std::string(kClipA)), "视频换人任务不存在", "not_found");
}

TEST_F(ReplacementCommands, DiscardTakesFilesBeforeProjectFiles) {
  make_clip_folder(clips(), kClipB, 240);
  // Holding the second lock stops the discard halfway, which shows that it already has FILES. Work
  // that needs both locks must take FILES first.
  auto drafts = replacement::PROJECT_FILES().acquire();
  std::thread discarding([&] { EXPECT_EQ(discard(kClipB).kind, Kind::value); });
  ASSERT_TRUE(testkit::eventually([] { return replacement::PROJECT_FILES().waiter_count() == 1; }));
  EXPECT_FALSE(replacement::FILES().try_acquire()) << "FILES is held while it waits";
  { auto released = std::move(drafts); }
  discarding.join();
  EXPECT_FALSE(fs::exists(clip(kClipB)));
}

TEST_F(ReplacementCommands, ClosedSessionComesBeforeArguments) {
  const char* commands[] = {"get_replacement_project", "save_replacement_project",
                            "adopt_replacement_draft", "discard_replacement_draft"};
  for (const char* name : commands) {
    SCOPED_TRACE(name);
    // Called without a session and with no arguments: the closed workspace has to be reported
    // before the missing arguments are.
    expect_error(core.call(name, json::object()), "本地工作区已关闭", "cancelled");
  }
}

}  // namespace
}  // namespace kivo::testkit
