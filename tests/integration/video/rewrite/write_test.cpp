/*
 * Runs the write half of the rewrite against a real workspace database and storage folder, with a
 * model that answers inside the process. The fixture seeds three shots, a failed segment, a
 * character choice and an image with its file. A test takes a snapshot through prepare and later
 * hands it to rewrite_with, so rows can change between the two calls. The tests cover a run
 * refused before the model, the lock held across read and write, the rollback of a failed write,
 * and image files that other tables still name.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/models/shot.hpp"
#include "mirevale-sim/act_rewriter.hpp"
#include "services/video/rewrite/job.hpp"
#include "services/video/rewrite/snapshot.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"
#include "testkit/statement_gate.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::video::rewrite {
namespace {

namespace fs = std::filesystem;
using testkit::expect_app_error;

// Answers as the stand-in would, without a network.
class StandInModel final : public providers::LlmProvider {
 public:
  std::string complete(const std::vector<providers::Message>& messages, const providers::LlmParams&,
                       std::string_view) override {
    ++calls;
    // The second message carries the act. With fewer than two messages at() throws, so a changed
    // message layout shows up as an exception here, not as an odd answer.
    return sim::rewrite_act(messages.at(1).content, sim::RewriteFault::none);
  }
  int calls = 0;
};

class RewriteWrite : public ::testing::Test {
 public:
  RewriteWrite() {
    project = rows.project("video");
    for (int i = 0; i < 3; ++i)
      shots.push_back(rows.shot(project, i, 1));
    const std::string id = rows.segment(project, 0, shots, "failed", std::nullopt);
    // The rewrite accepts a group only while its latest segment failed with an error of this kind;
    // the first test shows the refusal.
    ws.pool().execute("UPDATE video_segments SET error = 'sensitive information' WHERE id = ?", id);
    characters.bind(shots[1], characters.character("林"));
    key = testkit::storage_key("png");
    // An ofstream does not create missing folders, so without this the file would silently not be
    // written.
    fs::create_directories(ws.storage());
    std::ofstream(ws.storage() / key) << "png";
    rows.shot_image(shots[0], key, true);
  }

  RewriteSnapshot snapshot() { return prepare(ws.pool(), project, 0, shots).snapshot; }
  void run_rewrite(const RewriteSnapshot& taken) {
    rewrite_with(model, "token", ws.pool(), ws.storage(), taken);
  }
  // Folds the shots in index order and two join counts into one string, so one comparison covers
  // the three tables. With one image and one character bound, the string ends in "11". The project
  // row is not part of it.
  std::string state() {
    return db::models::to_json(
               ws.pool().query<db::models::Shot>(
                   "SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"", project))
               .dump() +
           std::to_string(ws.pool()
                              .query<db::models::Shot>("SELECT s.* FROM shots s JOIN shot_images i "
                                                       "ON i.shot_id = s.id")
                              .size()) +
           std::to_string(
               ws.pool()
                   .query<db::models::Shot>("SELECT s.* FROM shots s JOIN shot_characters c "
                                            "ON c.shot_id = s.id")
                   .size());
  }

  // Members are built in the order they are declared, so ws has to stand before rows and
  // characters, which take its pool.
  testkit::TestWorkspace ws;
  testkit::ProjectRows rows{ws.pool()};
  testkit::CharacterRows characters{ws.pool()};
  StandInModel model;
  std::string project;
  std::vector<std::string> shots;
  std::string key;
};

TEST_F(RewriteWrite, ARegenerationStartedMeanwhileStopsItBeforeTheModel) {
  const auto taken = snapshot();
  const std::string newer = rows.segment(project, 0, shots, "pending", std::nullopt);
  // The far-future time makes this row the latest of its group whatever the clock says; otherwise
  // both rows could carry the same time.
  ws.pool().execute("UPDATE video_segments SET created_at = '2999-01-01T00:00:00Z' WHERE id = ?",
                    newer);
  expect_app_error([&] { run_rewrite(taken); },
                   "仅最近一次生成因敏感信息未通过内容审核的分段支持此操作", "error");
  EXPECT_EQ(model.calls, 0);
}

// An edit that took the write lock after the act was read for the comparison would make the
// writes fail; the rewrite holds the lock before it reads, so the edit has to wait for it.
TEST_F(RewriteWrite, AnEditDuringTheComparisonWaitsForTheWrites) {
  const auto taken = snapshot();
  {
    // Every connection fails at once on a held lock instead of after the usual wait.
    std::vector<db::PooledConnection> all;
    for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
      all.push_back(ws.pool().acquire());
    for (auto& conn : all)
      sqlite3_busy_timeout(conn->handle(), 0);
  }
  // The editor is a connection of its own outside the pool, so its lock really competes with the
  // one the rewrite holds.
  db::Connection editor(ws.database());
  sqlite3_busy_timeout(editor.handle(), 0);
  bool edit_waits = false;
  testkit::StatementGate gate(ws.pool(), "SELECT * FROM shot_images", [&] {
    try {
      // A plain BEGIN takes no lock in SQLite. The UPDATE asks for the write lock and, with a wait
      // of zero, fails at once if the rewrite has it.
      editor.execute("BEGIN");
      editor.execute("UPDATE shots SET content = '手改' WHERE id = ?", shots[0]);
    } catch (const db::Error&) {
      edit_waits = true;
    }
  });
  EXPECT_NO_THROW(run_rewrite(taken));
  // A busy UPDATE fails without ending the transaction, so the editor's BEGIN is still open here.
  editor.execute("ROLLBACK");
  EXPECT_TRUE(gate.fired());
  EXPECT_TRUE(edit_waits);
}

TEST_F(RewriteWrite, AFailingWriteLeavesEverythingAsItWas) {
  struct Case {
    std::string_view trigger;
    std::string message;
  };
  // Each trigger refuses one write: the shot text, the image rows, the character choices or the
  // project's time. The expected message tells which step failed, though the first and the last
  // share one. The WHEN clause lets a project update pass that keeps the old time.
  const Case cases[] = {
      {"BEFORE UPDATE OF content ON shots", "保存改写结果失败"},
      {"BEFORE DELETE ON shot_images", "清理本幕历史图片失败"},
      {"BEFORE DELETE ON shot_characters", "清除本幕角色选择失败"},
      {"BEFORE UPDATE OF updated_at ON projects WHEN NEW.updated_at <> OLD.updated_at",
       "保存改写结果失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    ws.pool().execute("CREATE TRIGGER refuse " + std::string(c.trigger) +
                      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string before = state();
    // A fresh snapshot of the same rows works for each case only because the failed run before it
    // was rolled back completely.
    expect_app_error([&] { run_rewrite(snapshot()); }, c.message, "error");
    EXPECT_EQ(state(), before);
    // A deleted file cannot be rolled back with the transaction, so it must still be there when a
    // write fails.
    EXPECT_TRUE(fs::exists(ws.storage() / key));
    // The four triggers share one name, so the next CREATE would fail without this.
    ws.pool().execute("DROP TRIGGER refuse");
  }
  // The same rewrite succeeds with no trigger in the way and removes the file, which shows that
  // the failed writes were what kept it above.
  run_rewrite(snapshot());
  EXPECT_FALSE(fs::exists(ws.storage() / key));
}

TEST_F(RewriteWrite, AFileStillNamedByAnyTableStays) {
  struct Case {
    std::string_view table;
    std::string naming_sql;
  };
  // In each statement ?1 is the storage key and ?2 the project. The style update needs no project,
  // so it names ?2 in a condition that is true for any project id, which keeps the two bound
  // values valid.
  const Case cases[] = {
      {"image project output",
       "INSERT INTO image_project_outputs (id, project_id, storage_key, prompt, aspect_ratio) "
       "VALUES (lower(hex(randomblob(16))), ?2, ?1, '', '1:1')"},
      {"video segment",
       "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, storage_key) "
       "VALUES (lower(hex(randomblob(16))), ?2, 5, '[]', 'done', ?1)"},
      {"film",
       "INSERT INTO video_clips (id, project_id, storage_key) "
       "VALUES (lower(hex(randomblob(16))), ?2, ?1)"},
      {"style preview", "UPDATE styles SET preview_storage_key = ?1 WHERE ?2 IS NOT NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // The style preview case updates existing rows, so there must be at least one style to name
    // the file.
    rows.style("水彩", "watercolor");
    const std::string shared = testkit::storage_key("png");
    std::ofstream(ws.storage() / shared) << "png";
    // Leaves the shared file as the only image the rewrite has to clear away.
    ws.pool().execute("DELETE FROM shot_images");
    rows.shot_image(shots[2], shared, false);
    ws.pool().execute(c.naming_sql, shared, project);
    // The case before has already run a rewrite on group 0, so the group gets a new failed
    // segment. The video segment case uses group 5, so the row naming the file survives this
    // delete.
    ws.pool().execute("DELETE FROM video_segments WHERE group_index = 0");
    const std::string id = rows.segment(project, 0, shots, "failed", std::nullopt);
    ws.pool().execute("UPDATE video_segments SET error = 'sensitive information' WHERE id = ?", id);
    run_rewrite(snapshot());
    EXPECT_TRUE(fs::exists(ws.storage() / shared));
  }
}

}  // namespace
}  // namespace kivo::video::rewrite
