/*
 * Checks how a video project's shots are loaded together with their character references, and when
 * a project counts as complete. The tests write rows with plain SQL through the fixture's helpers,
 * and the loader or the completeness check then reads them back from the same workspace. The
 * second fixture builds on the first and adds seven shots that plan into two groups, so its tests
 * only have to lay segment rows over that plan. Failing queries are provoked by renaming a column,
 * which breaks the statement and leaves the rows in place.
 */
#include "services/video/planning/shots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/transaction.hpp"
#include "services/video/planning/progress.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/test_workspace.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::video {
namespace {

using testkit::person;
using testkit::product;

class VideoShotsTest : public ::testing::Test {
 protected:
  void SetUp() override { add_project("p"); }

  void add_project(const std::string& id) {
    ws.pool().execute("INSERT INTO projects (id, name, type) VALUES (?, ?, 'video')", id, id);
  }
  // Without an act the column is stored as NULL, which the loader has to hand back as an empty
  // optional rather than as act 0.
  void add_shot(const std::string& id, int index, std::optional<std::int64_t> act = std::nullopt,
                const std::string& project = "p") {
    ws.pool().execute(
        R"(INSERT INTO shots (id, project_id, "index", content, act_index) VALUES (?, ?, ?, ?, ?))",
        id, project, index, "画面" + id, act);
  }
  void add_character(const std::string& id, const std::string& name,
                     const std::string& kind = "person",
                     std::optional<std::string> voice = std::nullopt,
                     std::optional<std::string> size = std::nullopt) {
    ws.pool().execute(
        "INSERT INTO characters (id, name, appearance, kind, voice_id, product_size) "
        "VALUES (?, ?, '', ?, ?, ?)",
        id, name, kind, voice, size);
  }
  // The key serves as the row's id too. The caller supplies created_at because the choice between
  // several images depends on it.
  void add_image(const std::string& character, const std::string& key, bool primary,
                 const std::string& created_at) {
    ws.pool().execute(
        "INSERT INTO character_images (id, character_id, storage_key, is_primary, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        key, character, key, primary, created_at);
  }
  void bind(const std::string& shot, const std::string& character) {
    ws.pool().execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)", shot,
                      character);
  }

  // Built anew with each test's fixture object; the tests that rename columns rely on this, as
  // they never rename them back.
  testkit::TestWorkspace ws;
};

TEST_F(VideoShotsTest, ShotsComeInIndexOrderWithTheirFields) {
  // The row with the highest index is written first, so reading in insertion order would fail. The
  // indexes 1, 4 and 7 have gaps, which must come through without renumbering.
  ws.pool().execute(
      R"(INSERT INTO shots (id, project_id, "index", content, act_index, act_title, act_scene,
                            act_mood, shot_size, camera, audio)
         VALUES ('full', 'p', 7, '全部', 3, '标题', '场景', '氛围', '近景', '固定', '小明：你好'))");
  add_shot("first", 1);
  add_shot("middle", 4, 2);

  const std::vector<ShotWithImage> shots = load_shots_with_images(ws.pool(), "p");

  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].shot_id, "first");
  EXPECT_EQ(shots[0].idx, 1);
  EXPECT_EQ(shots[0].act_index, std::nullopt);
  EXPECT_EQ(shots[0].act_title, std::nullopt);
  EXPECT_EQ(shots[0].audio, std::nullopt);
  EXPECT_EQ(shots[1].shot_id, "middle");
  EXPECT_EQ(shots[1].act_index, 2);
  // Each text of this shot is different, so a column that lands in the wrong field breaks the
  // comparison of the whole struct.
  ShotWithImage expected = testkit::video_shot("full", 7, 3, "标题");
  expected.content = "全部";
  expected.act_scene = "场景";
  expected.act_mood = "氛围";
  expected.shot_size = "近景";
  expected.camera = "固定";
  expected.audio = "小明：你好";
  EXPECT_EQ(shots[2], expected);
}

TEST_F(VideoShotsTest, ReferencesByNameThenIdWithTheirImage) {
  add_shot("s", 0);
  // Both characters are named 甲 and "b" is inserted before "a", so only the sort by id can put "a"
  // first.
  add_character("b", "甲", "person", "voice-b");
  add_character("a", "甲");
  // The voice stored for this product must not show up: the expected reference below carries only
  // its image and size.
  add_character("z", "乙", "product", "voice-ignored", "高 20 厘米");
  add_character("bare", "丙");
  // Names sort by their UTF-8 bytes: 丙, 乙, 甲.
  // "a": the newest primary image wins over a newer plain one.
  add_image("a", "a-old-primary.png", true, "2026-01-01T00:00:00Z");
  add_image("a", "a-primary.png", true, "2026-01-02T00:00:00Z");
  add_image("a", "a-newest-plain.png", false, "2026-01-03T00:00:00Z");
  // "b": no primary image, the newest one wins; equal times go to the row inserted last.
  add_image("b", "b-1.png", false, "2026-01-05T00:00:00Z");
  add_image("b", "b-2.png", false, "2026-01-05T00:00:00Z");
  add_image("z", "z.png", true, "2026-01-01T00:00:00Z");
  // Bound in an order that differs from the expected one, so the order of the binding rows cannot
  // produce the result by chance.
  for (const char* c : {"z", "bare", "b", "a"})
    bind("s", c);

  const std::vector<ShotWithImage> shots = load_shots_with_images(ws.pool(), "p");

  ASSERT_EQ(shots.size(), 1u);
  // In UTF-8, 丙 is E4 B8 99, 乙 is E4 B9 99 and 甲 is E7 94 B2, which gives this order. A character
  // without an image still appears, with no key.
  const std::vector<CharacterReference> expected = {
      person("bare", "丙"),
      product("z", "乙", "z.png", "高 20 厘米"),
      person("a", "甲", "a-primary.png"),
      person("b", "甲", "b-2.png", "voice-b"),
  };
  EXPECT_EQ(shots[0].references, expected);
}

TEST_F(VideoShotsTest, EachShotGetsOnlyItsOwnReferences) {
  add_project("other");
  add_shot("s1", 0);
  add_shot("s2", 1);
  add_shot("s3", 2);
  add_shot("elsewhere", 0, std::nullopt, "other");
  add_character("c1", "一");
  add_character("c2", "二");
  add_character("unbound", "三");
  // "c1" belongs to two shots and "s2", which lies between them, has no binding. A reference
  // therefore has to be repeated where it is bound again and must not slip into the empty shot.
  // "c2" also hangs on a shot of another project that has the same index as "s1".
  bind("s1", "c1");
  bind("s3", "c1");
  bind("s3", "c2");
  bind("elsewhere", "c2");

  const std::vector<ShotWithImage> shots = load_shots_with_images(ws.pool(), "p");

  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].references, (std::vector{person("c1", "一")}));
  EXPECT_TRUE(shots[1].references.empty());
  EXPECT_EQ(shots[2].references, (std::vector{person("c1", "一"), person("c2", "二")}));
}

TEST_F(VideoShotsTest, ProjectWithoutShotsGivesNothing) {
  EXPECT_TRUE(load_shots_with_images(ws.pool(), "p").empty());
  // An unknown project is no error for the loader; it looks the same as one without shots.
  EXPECT_TRUE(load_shots_with_images(ws.pool(), "no such project").empty());
}

TEST_F(VideoShotsTest, LoaderOnAnOpenTransactionSeesItsChanges) {
  auto conn = ws.pool().acquire();
  // The insert stays uncommitted, so another connection could not see it. The loader passes only
  // if it reads on the connection it is given.
  db::Transaction tx(*conn, db::Transaction::Mode::immediate);
  conn->execute(R"(INSERT INTO shots (id, project_id, "index") VALUES ('new', 'p', 0))");

  const std::vector<ShotWithImage> shots = load_shots_with_images_in(*conn, "p");

  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].shot_id, "new");
  // Autocommit stays off while a transaction is open. The loader must leave the caller's
  // transaction as it found it, neither committed nor rolled back.
  EXPECT_FALSE(conn->autocommit());
}

TEST_F(VideoShotsTest, FailingShotQuery) {
  ws.pool().execute("ALTER TABLE shots RENAME COLUMN camera TO camera_gone");
  testkit::expect_app_error([&] { load_shots_with_images(ws.pool(), "p"); },
                            "查询分镜失败: no such column: camera", "error");
}

TEST_F(VideoShotsTest, FailingReferenceQueryLeavesNoTransactionOpen) {
  add_shot("s", 0);
  // Only the reference query reads this column, so the shot query before it succeeds and the
  // failure comes halfway through the load.
  ws.pool().execute("ALTER TABLE characters RENAME COLUMN product_size TO size_gone");
  testkit::expect_app_error([&] { load_shots_with_images(ws.pool(), "p"); },
                            "读取角色参考图失败: no such column: c.product_size", "error");
  // A transaction left open by the error would stay on its pooled connection and catch whoever
  // acquires that connection next.
  EXPECT_TRUE(ws.pool().acquire()->autocommit());
}

class ProjectCompleteTest : public VideoShotsTest {
 protected:
  // Seven shots of one act plan into two groups: s0..s4 and s5, s6.
  void SetUp() override {
    // Creates project "p", which the shots below refer to, so it has to run first.
    VideoShotsTest::SetUp();
    for (int i = 0; i < 7; ++i)
      add_shot("s" + std::to_string(i), i, 1);
  }
  // The defaults describe a finished segment, so a test names only what differs. The shot ids are
  // passed as raw text, which lets a test store something that is not JSON.
  void add_segment(std::int64_t group, const std::string& shot_ids,
                   const std::string& status = "done", std::optional<std::string> key = "seg.mp4") {
    ws.pool().execute(
        "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, storage_key) "
        "VALUES (?, 'p', ?, ?, ?, ?)",
        "seg" + std::to_string(++segments_), group, shot_ids, status, key);
  }
  bool complete() { return project_is_complete(ws.pool(), "p"); }

  static constexpr const char* kFirst = R"(["s0","s1","s2","s3","s4"])";
  static constexpr const char* kSecond = R"(["s5","s6"])";
  // Counts on even after a test deletes its segments, so no id is used twice.
  int segments_ = 0;
};

TEST_F(ProjectCompleteTest, EveryGroupDoneWithAFile) {
  add_segment(0, kFirst);
  add_segment(1, kSecond);
  // Rows of removed groups (index -1) are not counted.
  add_segment(-1, R"(["gone"])", "stale");
  EXPECT_TRUE(complete());
}

TEST_F(ProjectCompleteTest, IncompleteCases) {
  struct Case {
    std::string name;
    std::string second_shot_ids;
    std::string second_status;
    std::optional<std::string> second_key;
  };
  // Group 0 is finished in each case and only the row of group 1 varies. The blank name joins an
  // ASCII space with a full-width one, so trimming ASCII alone would take it for a file. The
  // swapped pair holds the right ids, which shows that their order counts.
  const Case cases[] = {
      {"still processing", kSecond, "processing", "seg.mp4"},
      {"failed", kSecond, "failed", "seg.mp4"},
      {"done without a file", kSecond, "done", std::nullopt},
      {"done with a blank file name", kSecond, "done", " 　"},
      {"made for other shots", R"(["s6","s5"])", "done", "seg.mp4"},
      {"unreadable shot ids", "s5,s6", "done", "seg.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ws.pool().execute("DELETE FROM video_segments");
    add_segment(0, kFirst);
    add_segment(1, c.second_shot_ids, c.second_status, c.second_key);
    EXPECT_FALSE(complete());
  }
}

TEST_F(ProjectCompleteTest, MissingOrLeftoverSegments) {
  EXPECT_FALSE(complete());
  add_segment(0, kFirst);
  EXPECT_FALSE(complete());
  add_segment(1, kSecond);
  // Both planned groups are done by now. The extra row with index 2 alone keeps the project
  // incomplete, whereas index -1 is ignored.
  add_segment(2, R"(["old"])");
  EXPECT_FALSE(complete());
}

TEST_F(ProjectCompleteTest, TwoRowsOfOneGroupCountTwice) {
  // Two done rows of group 0 and none of group 1: as many rows as groups, still incomplete.
  add_segment(0, kFirst);
  add_segment(0, kFirst);
  EXPECT_FALSE(complete());
}

TEST(ProjectComplete, ProjectWithoutShotsIsNotComplete) {
  testkit::TestWorkspace ws;
  ws.pool().execute("INSERT INTO projects (id, name, type) VALUES ('p', 'p', 'video')");
  // With no shots there are no groups, and "every group is done" would hold trivially; the answer
  // must still be no.
  EXPECT_FALSE(project_is_complete(ws.pool(), "p"));
}

TEST_F(ProjectCompleteTest, FailingSegmentQuery) {
  add_segment(0, kFirst);
  ws.pool().execute("ALTER TABLE video_segments RENAME COLUMN status TO status_gone");
  try {
    complete();
    // Without this line a call that returns normally would let the test pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    // Only the start is compared; what follows is the database's own text.
    EXPECT_TRUE(e.message().starts_with("查询视频完成进度失败: ")) << e.message();
    EXPECT_EQ(e.code(), "error");
  }
}

}  // namespace
}  // namespace kivo::video
