/*
 * Checks the two steps that turn a split answer into stored shots: flattening acts into one list
 * of rows, and exchanging a project's shots for that list while charging the request. The
 * fixture's project starts with one old shot, so a test can tell whether the exchange took place.
 * The settlement row has to be written before the exchange: with 0 the charge goes out and the
 * rows are saved, with -1 the exchange is refused without a billing call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "db/models/shot.hpp"
#include "mirevale-sim/sim_server.hpp"
#include "services/storyboard/split_shots.hpp"
#include "testkit/billing_route.hpp"
#include "testkit/eventually.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::testkit {
namespace {

using db::models::Shot;
using storyboard::ActDraft;
using storyboard::NewShotRow;
using storyboard::VideoShotDraft;

TEST(SplitShots, FilmActsFlattenIntoNumberedShots) {
  // A shot's own scene or mood wins over that of its act, and a missing one falls back to the act.
  // So the second shot has its own scene but the act's mood, and the third the reverse. Empty
  // shot_size and camera come out unset, while an empty audio stays an empty string.
  const std::vector<ActDraft> acts = {
      {.title = "开场",
       .scene = "山顶｜清晨",
       .mood = "宁静",
       .shots =
           {{.shot_size = "全景", .camera = "推镜头", .visual = "一", .audio = "风声"},
            {.shot_size = "", .camera = "", .visual = "二", .scene = "山腰｜清晨", .audio = ""},
            {.visual = "三", .mood = "紧张"}}},
      {.title = std::nullopt, .scene = "空", .mood = std::nullopt, .shots = {}},
      {.title = "结尾",
       .scene = std::nullopt,
       .mood = std::nullopt,
       .shots = {{.visual = "四"}, {.visual = "五"}}},
  };
  const std::vector<NewShotRow> expected = {
      {.act_index = 0,
       .content = "一",
       .act_title = "开场",
       .act_scene = "山顶｜清晨",
       .act_mood = "宁静",
       .shot_size = "全景",
       .camera = "推镜头",
       .audio = "风声"},
      {.act_index = 0,
       .content = "二",
       .act_title = "开场",
       .act_scene = "山腰｜清晨",
       .act_mood = "宁静",
       .audio = ""},
      {.act_index = 0,
       .content = "三",
       .act_title = "开场",
       .act_scene = "山顶｜清晨",
       .act_mood = "紧张"},
      // The act without shots gives none, but keeps its number.
      {.act_index = 2, .content = "四", .act_title = "结尾"},
      {.act_index = 2, .content = "五", .act_title = "结尾"},
  };
  EXPECT_EQ(storyboard::flatten_acts(acts), expected);
}

class ReplaceShots : public ::testing::Test {
 protected:
  ReplaceShots() {
    settings_->cloud.cloud_base_override = cloud.api_base();
    // The old shot that a successful exchange has to remove.
    rows.shot(project, 0);
  }
  // Stores the row under the same request id that replace passes on, which is how the two meet.
  void remember(std::int64_t committed) {
    ws.pool().execute("INSERT INTO storyboard_settlements (request_id, committed) VALUES (?, ?)",
                      request.hyphenated(), committed);
  }
  std::vector<Shot> shots() {
    // The column name is an SQL keyword, so it has to stand in quotes.
    return ws.pool().query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                                 project);
  }
  void replace(const std::vector<NewShotRow>& new_rows) {
    storyboard::replace_shots(ws.pool(), ws.storage(), project, new_rows, request, "token");
  }

  ScopedSettings settings_;
  sim::SimServer cloud;
  BillingRoute billing{cloud};
  TestWorkspace ws;
  // The order of these members matters: the rows need the workspace's pool, and the project id
  // below is made through the rows.
  ProjectRows rows{ws.pool()};
  std::string project = rows.project("video");
  Uuid request = Uuid::random_v4();
};

TEST_F(ReplaceShots, WritesEveryRowAsGivenAndChargesOnce) {
  remember(0);
  // An unset camera and an empty audio are given side by side to show that the two are stored as
  // different values.
  replace(
      {{.act_index = 0, .content = "一", .shot_size = "全景", .camera = std::nullopt, .audio = ""},
       {.act_index = 1, .content = "二"}});

  const auto saved = shots();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].index, 0);
  EXPECT_EQ(saved[0].camera, std::nullopt);
  EXPECT_EQ(saved[0].audio, "");
  EXPECT_EQ(saved[0].start_ms, 0);
  EXPECT_EQ(saved[0].end_ms, 0);
  EXPECT_EQ(saved[0].status, "pending");
  EXPECT_EQ(saved[1].index, 1);
  EXPECT_EQ(saved[1].act_index, 1);
  EXPECT_EQ(billing.calls(), (std::vector<BillingRoute::Call>{{request.hyphenated(), "charge"}}));
  // The old shot is found by its content, since its index 0 now belongs to a new row.
  EXPECT_EQ(ws.pool().query_one<Shot>("SELECT * FROM shots WHERE content = '镜头 0'"),
            std::nullopt);
}

TEST_F(ReplaceShots, OtherWritersGoOnWhileTheChargeIsOnItsWay) {
  remember(0);
  // Leaves the charge unanswered, so the saver thread stops in the middle of its exchange.
  billing.hold("charge");
  std::thread saver([&] { replace({{.content = "新"}}); });
  ASSERT_TRUE(eventually([&] { return !billing.calls().empty(); }));

  // Another writer that meets a held write lock fails at once instead of after 5 s.
  settings_->db.busy_timeout = std::chrono::milliseconds(0);
  db::Connection editor(ws.database());
  // SQLite has one write lock for the whole database, so a write to projects shows whether the
  // exchange holds it, although it touches another table.
  EXPECT_NO_THROW(editor.execute("UPDATE projects SET name = '改名' WHERE id = ?", project));
  // Has to come before the join, which would otherwise wait for a saver that is itself waiting for
  // the charge.
  billing.release("charge");
  saver.join();

  const auto saved = shots();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].content, "新");
}

TEST_F(ReplaceShots, AnAbandonedRequestSavesNothing) {
  remember(-1);
  // Whole rows are compared, so a changed shot would show as well as a missing one.
  const auto before = shots();
  expect_app_error([&] { replace({{.content = "新"}}); }, "本次分镜结算已取消，请重新生成",
                   "error");
  EXPECT_EQ(shots(), before);
  EXPECT_TRUE(billing.calls().empty());
}

TEST_F(ReplaceShots, AMissingProjectIsRefused) {
  remember(0);
  // The request itself is open, so the refusal can only come from the project id, which now names
  // no row. It comes before the charge.
  project = new_id();
  expect_app_error([&] { replace({{.content = "新"}}); }, "项目不存在", "error");
  EXPECT_TRUE(billing.calls().empty());
}

}  // namespace
}  // namespace kivo::testkit
