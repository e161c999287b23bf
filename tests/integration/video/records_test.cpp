/*
 * Checks the commands that list a video project's segments and finished films, as a client
 * receives them. The segment list is more than a dump of the table: the groups planned from the
 * shots are laid over the stored rows, and a group without a row gets an idle placeholder. The
 * tests therefore write shots and rows, call the command and compare the merged list. Films come
 * back as they are stored, newest first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// Follows the record's own order, so a comparison with the result pins the order of the keys as
// well as their names.
std::vector<std::string> keys_of(const ojson& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items())
    keys.push_back(item.key());
  return keys;
}

class VideoRecords : public ::testing::Test {
 public:
  const db::Pool& pool() { return *core.state().workspace(*Uuid::parse(session.id))->pool; }
  ojson segments(const std::string& project_id) {
    return value_of(core.call(session, "list_video_segments", {{"projectId", project_id}}));
  }
  ojson clips(const std::string& project_id) {
    return value_of(core.call(session, "list_video_clips", {{"projectId", project_id}}));
  }
  // Seven shots of one act: groups 0 (shots 0-4) and 1 (shots 5-6).
  std::string film() {
    const std::string id = rows.project("video");
    // Each call replaces the list, so group() speaks of the film made last.
    shots.clear();
    for (int i = 0; i < 7; ++i)
      shots.push_back(rows.shot(id, i, 1));
    return id;
  }
  // Index 0 gives the first five shots; any other index gives the remaining two.
  std::vector<std::string> group(int index) const {
    return index == 0 ? std::vector<std::string>(shots.begin(), shots.begin() + 5)
                      : std::vector<std::string>(shots.begin() + 5, shots.end());
  }
  void clip(const std::string& project_id, const std::string& created_at) {
    pool().execute(
        "INSERT INTO video_clips (id, project_id, storage_key, duration, params, created_at) "
        "VALUES (?, ?, ?, 30.5, '{}', ?)",
        new_id(), project_id, storage_key("mp4"), created_at);
  }

  // The order of these members matters: the session is opened on the core, and rows takes the pool
  // that pool() finds through both of them.
  CommandHarness core;
  Session session = core.open_account();
  ProjectRows rows{pool()};
  std::vector<std::string> shots;
};

TEST_F(VideoRecords, SegmentRecordCarriesItsKeysInOrder) {
  const std::string project = film();
  const std::string key = storage_key("mp4");
  const std::string id = rows.segment(project, 0, group(0), "done", key);

  const ojson list = segments(project);
  // One row is stored but two records come back; the second is the placeholder for group 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(keys_of(list[0]),
            (std::vector<std::string>{"id", "group_index", "shot_ids", "status", "storage_key",
                                      "error", "created_at", "updated_at"}));
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["storage_key"], key);
  // A segment without an error still carries the key, with null as its value.
  EXPECT_EQ(list[0]["error"], nullptr);
  EXPECT_EQ(list[0]["shot_ids"], ojson(group(0)));
  EXPECT_FALSE(list[0]["created_at"].get<std::string>().empty());
}

TEST_F(VideoRecords, PlanLaidOverStoredSegments) {
  struct Expected {
    // False marks a placeholder, which has an empty id and an empty creation time.
    bool stored_id;
    std::int64_t group_index;
    std::string status;
    // A function and not a list, because the shot ids exist only after film() has run for the
    // case.
    std::function<std::vector<std::string>(const VideoRecords&)> shot_ids;
    bool has_key;
  };
  struct Case {
    std::string name;
    std::string type;
    std::function<void(VideoRecords&, const std::string&)> rows;
    std::vector<Expected> expected;
  };
  // plan(g) stands for the shots the plan gives group g now, fixed(...) for the ids written into
  // the row.
  const auto plan = [](int g) { return [g](const VideoRecords& t) { return t.group(g); }; };
  const auto fixed = [](std::vector<std::string> ids) {
    return [ids](const VideoRecords&) { return ids; };
  };
  const Case cases[] = {
      {"no rows: one placeholder per group",
       "video",
       [](VideoRecords&, const std::string&) {},
       {{false, 0, "idle", plan(0), false}, {false, 1, "idle", plan(1), false}}},
      {"stale row of an existing group shows the plan",
       "video",
       [](VideoRecords& t, const std::string& p) {
         // The row lends its id to the group and nothing more: shots and status come from the
         // plan, and its stored file is not shown.
         t.rows.segment(p, 1, {"gone"}, "stale", storage_key("mp4"));
       },
       {{false, 0, "idle", plan(0), false}, {true, 1, "idle", plan(1), false}}},
      {"stale row without a group is never listed",
       "video",
       [](VideoRecords& t, const std::string& p) {
         // The shots are exactly those of group 0, so the row would be listed if it were matched
         // by shots and not by its index.
         t.rows.segment(p, -1, t.group(0), "stale", std::nullopt);
       },
       {{false, 0, "idle", plan(0), false}, {false, 1, "idle", plan(1), false}}},
      {"failed row with other shots stays as stored",
       "video",
       [](VideoRecords& t, const std::string& p) {
         // Unlike a stale row, a failed one is not replaced by the plan even though its shots
         // differ from the planned ones.
         t.rows.segment(p, 0, {"old"}, "failed", std::nullopt);
       },
       {{true, 0, "failed", fixed({"old"}), false}, {false, 1, "idle", plan(1), false}}},
      {"shot ids that are not an array of strings read as none",
       "video",
       [](VideoRecords& t, const std::string& p) {
         // The broken list goes in by a separate update because the helper takes only strings. One
         // string among the values does not save it: the whole list reads as empty, while status
         // and file remain.
         const auto id = t.rows.segment(p, 1, {}, "done", storage_key("mp4"));
         t.pool().execute("UPDATE video_segments SET shot_ids = '[1,\"a\"]' WHERE id = ?", id);
       },
       {{false, 0, "idle", plan(0), false}, {true, 1, "done", fixed({}), true}}},
      {"row beyond the plan and a second row of one group stay as stored",
       "video",
       [](VideoRecords& t, const std::string& p) {
         // Written out of order to show the sort by group index: 0, 0, 1, 3. The first row of
         // group 0 takes on the plan, the second keeps its own shots and its stale status.
         t.rows.segment(p, 3, {"x"}, "done", storage_key("mp4"));
         t.rows.segment(p, 0, t.group(0), "stale", std::nullopt);
         t.rows.segment(p, 0, {"y"}, "stale", std::nullopt);
       },
       {{true, 0, "idle", plan(0), false},
        {true, 0, "stale", fixed({"y"}), false},
        {false, 1, "idle", plan(1), false},
        {true, 3, "done", fixed({"x"}), true}}},
      {"comic project: rows as stored, no placeholders",
       "comic",
       [](VideoRecords& t, const std::string& p) {
         t.rows.segment(p, 2, {"a"}, "stale", std::nullopt);
       },
       {{true, 2, "stale", fixed({"a"}), false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string project = film();
    // The seven shots stay in place, so it is the project's type alone that removes the
    // placeholders.
    if (c.type != "video")
      pool().execute("UPDATE projects SET type = ? WHERE id = ?", c.type, project);
    c.rows(*this, project);

    const ojson list = segments(project);
    ASSERT_EQ(list.size(), c.expected.size()) << list.dump();
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& want = c.expected[i];
      EXPECT_EQ(list[i]["id"].get<std::string>().empty(), !want.stored_id);
      EXPECT_EQ(list[i]["created_at"].get<std::string>().empty(), !want.stored_id);
      EXPECT_EQ(list[i]["group_index"], want.group_index);
      EXPECT_EQ(list[i]["status"], want.status);
      EXPECT_EQ(list[i]["shot_ids"], ojson(want.shot_ids(*this)));
      // Without a file the key is there but holds no string.
      EXPECT_EQ(list[i]["storage_key"].is_string(), want.has_key);
    }
  }
}

TEST_F(VideoRecords, VideoProjectWithoutShotsListsOnlyItsRows) {
  const std::string project = rows.project("video");
  EXPECT_EQ(segments(project), ojson::array());
  // Without shots there is no plan, so nothing is added around the stored row.
  rows.segment(project, 0, {"a"}, "failed", std::nullopt);
  const ojson list = segments(project);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "failed");
}

TEST_F(VideoRecords, FilmsNewestFirstWithTheirKeys) {
  const std::string project = film();
  // Inserted oldest first, so insertion order would give the wrong list. The film of the other
  // project is the newest of all and would come out on top if projects were mixed.
  clip(project, "2024-01-01T00:00:00Z");
  clip(project, "2025-01-01T00:00:00Z");
  clip(rows.project("video"), "2026-01-01T00:00:00Z");

  const ojson list = clips(project);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(keys_of(list[0]),
            (std::vector<std::string>{"id", "storage_key", "duration", "format", "created_at"}));
  EXPECT_EQ(list[0]["created_at"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(list[1]["created_at"], "2024-01-01T00:00:00Z");
  EXPECT_EQ(list[0]["duration"], 30.5);
  // The row's params are an empty object, so the format is reported without being recorded there.
  EXPECT_EQ(list[0]["format"], "mp4");
}

TEST_F(VideoRecords, UnknownProjectIsNotFoundForBothCommands) {
  for (const char* command : {"list_video_segments", "list_video_clips"}) {
    SCOPED_TRACE(command);
    // A fresh id is well formed but belongs to no project, so the lookup fails and not the parsing
    // of the argument.
    const auto outcome = core.call(session, command, {{"projectId", new_id()}});
    ASSERT_EQ(outcome.kind, Kind::error);
    EXPECT_EQ(outcome.error["message"], "项目不存在");
    EXPECT_EQ(outcome.error["code"], "not_found");
  }
}

}  // namespace
}  // namespace kivo::testkit
