/*
 * Drives the split_storyboard command against a simulated cloud, from refused input to the ended
 * job with its shots, files and billing calls. The command answers at once with a pending job, so
 * tests poll get_job until it is done or failed before they judge the result. A project starts
 * with an old shot, its image file and a segment, which shows whether the storyboard was replaced
 * or kept. Billing goes from charge to finish when the shots were saved and to void when they were
 * not; a finish that fails leaves a settlement row for the recovery.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "db/models/shot.hpp"
#include "mirevale-sim/storyboard_writer.hpp"
#include "services/jobs/registry.hpp"
#include "testkit/billing_route.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/recording_sleeper.hpp"

namespace kivo::testkit {
namespace {

using namespace std::chrono_literals;
using Call = BillingRoute::Call;
using Kind = app::Outcome::Kind;
using db::models::Shot;

// Three paragraphs parted by blank lines; a comic split makes one shot of each.
constexpr const char* kComicScript =
    "孙悟空大闹天宫。\n\n他被压在五行山下。\n\n五百年后，唐僧路过。";
// Two paragraphs: the stand-in's writer makes an act of three shots and one of two.
constexpr const char* kFilmScript =
    "清晨，他推开门。她回头一笑。雨停了！\n\n他跑向车站。列车进站了？";

sim::ScriptedReply answer_with(const std::string& content) {
  sim::ScriptedReply reply;
  // Dumping through the library escapes the content, so an answer that is itself JSON stays one
  // string inside the body.
  reply.body = json{{"content", content}}.dump();
  return reply;
}

class SplitStoryboard : public ::testing::Test {
 protected:
  // Looked up by the current session on each call, so the helpers follow when a test restarts the
  // app and opens the account again.
  Workspace workspace() { return *core.state().workspace(*Uuid::parse(session.id)); }
  const db::Pool& pool() { return *workspace().pool; }

  // A project with a usable style and the script, and one old shot with an image file.
  std::string project(const std::string& type, const std::string& script) {
    const std::string id = rows.project(type);
    rows.set(id, "script = ?", script);
    // The random part keeps the style names of several projects in one workspace apart.
    rows.set(id, "style_id = ?", rows.style("水彩-" + new_simple_id(), "水彩画风"));
    const std::string old_shot = rows.shot(id, 0);
    // Holds the file of the latest project only; a test that makes several has to check it before
    // making the next.
    old_file = storage_key("png");
    // An output stream does not create directories, and would write nothing without an error if
    // this one were absent.
    std::filesystem::create_directories(workspace().storage_dir);
    std::ofstream(workspace().storage_dir / old_file) << "old picture";
    // The image and the segment refer to the old shot, so a replacement has to deal with these
    // rows as well as with the shot.
    rows.shot_image(old_shot, old_file, true);
    rows.segment(id, 0, {old_shot}, "done", std::nullopt);
    return id;
  }

  // An empty body means that the stored script is split.
  app::Outcome split(const std::string& project_id, json body = json::object()) {
    return core.call(session, "split_storyboard",
                     {{"projectId", project_id}, {"body", body}, {"token", session.token}});
  }
  ojson job(const std::string& job_id) {
    return value_of(core.call(session, "get_job", {{"jobId", job_id}}));
  }
  // Polls the job through the pages' command until it has ended.
  ojson finished(const std::string& job_id) {
    // An ASSERT needs a function that returns void, so this only records a timeout; the job is
    // then read once more and the caller's status check fails too.
    EXPECT_TRUE(testkit::eventually([&] {
      const std::string status = job(job_id).at("status").get<std::string>();
      return status == "done" || status == "failed";
    }));
    return job(job_id);
  }
  // Starts a split that must be accepted and returns the job as it ended, whether done or failed.
  ojson run(const std::string& project_id, json body = json::object()) {
    return finished(value_of(split(project_id, std::move(body))).at("id").get<std::string>());
  }

  std::vector<Shot> shots(const std::string& project_id) {
    return pool().query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"",
                              project_id);
  }
  struct Count {
    std::int64_t n;
    // Reads the first column whatever its name, so the type serves for other single integers too,
    // such as the committed value of a settlement.
    static Count from_row(const db::Row& row) { return {row.int64_at(0)}; }
  };
  std::int64_t rows_in(const std::string& table) {
    // SQL cannot bind a table name as a parameter, so it is joined into the text. The count covers
    // the whole workspace, not one project.
    return pool().query_one<Count>("SELECT COUNT(*) FROM " + table)->n;
  }
  static std::string request_of(const ojson& job) {
    // The job's id doubles as the billing request id, which is written with hyphens.
    return Uuid::parse(job.at("id").get<std::string>())->hyphenated();
  }

  testkit::RecordingSleeper sleeper;
  // Declared before the harness, so the sleeper is in place when the app starts and is put back
  // only after the harness is gone.
  testkit::ScopedSleeper scoped_sleeper{sleeper};
  CommandHarness core;
  Session session = core.open_account();
  // Needs pool(), which goes through both the harness and the session, so it has to follow them.
  ProjectRows rows{pool()};
  std::string old_file;
};

TEST_F(SplitStoryboard, ComicSplitReplacesTheStoryboardAndFinishesTheCharge) {
  const std::string id = project("comic", kComicScript);
  const ojson started = value_of(split(id));
  // Comparing the dumped text makes the order of the keys count too. The total is 0 because the
  // number of shots is not known before the answer.
  EXPECT_EQ(started.dump(), ojson({{"id", started.at("id")},
                                   {"type", "split"},
                                   {"status", "pending"},
                                   {"total", 0},
                                   {"project_id", id}})
                                .dump());

  const ojson done = finished(started.at("id").get<std::string>());
  EXPECT_EQ(done.at("status"), "done");
  EXPECT_EQ(done.at("total"), 3);
  EXPECT_EQ(done.at("done"), 3);
  EXPECT_EQ(done.at("error"), nullptr);

  const auto saved = shots(id);
  ASSERT_EQ(saved.size(), 3u);
  const char* contents[] = {"孙悟空大闹天宫。", "他被压在五行山下。", "五百年后，唐僧路过。"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved[i].index, i);
    EXPECT_EQ(saved[i].content, contents[i]);
    EXPECT_EQ(saved[i].status, "pending");
    // Act and film fields stay unset for a comic, in contrast to the video split below.
    EXPECT_EQ(saved[i].act_index, std::nullopt);
    EXPECT_EQ(saved[i].act_title, std::nullopt);
    EXPECT_EQ(saved[i].act_scene, std::nullopt);
    EXPECT_EQ(saved[i].shot_size, std::nullopt);
    EXPECT_EQ(saved[i].audio, std::nullopt);
    EXPECT_EQ(saved[i].selected_image_id, std::nullopt);
  }
  // This is the only project in the workspace, so a count of 0 means that the rows of the old shot
  // are gone.
  EXPECT_EQ(rows_in("shot_images"), 0);
  EXPECT_EQ(rows_in("video_segments"), 0);
  EXPECT_FALSE(std::filesystem::exists(workspace().storage_dir / old_file));
  // The settlement row is already removed when the job reads done.
  EXPECT_EQ(rows_in("storyboard_settlements"), 0);

  // The model request was billed under the job's id and settled with the stand-in's ledger.
  const auto completions = core.cloud.requests("POST", "/llm/storyboard");
  ASSERT_EQ(completions.size(), 1u);
  const json body = json::parse(completions[0].body);
  EXPECT_EQ(body.at("request_id"), request_of(done));
  EXPECT_EQ(body.at("project_id"), id);
  EXPECT_EQ(body.at("response_format"), "json_object");
  // The request id is part of the settlement paths, so these counts concern this job alone.
  const std::string path = "/llm/storyboard/" + request_of(done);
  EXPECT_EQ(core.cloud.requests("POST", path + "/charge").size(), 1u);
  EXPECT_EQ(core.cloud.requests("POST", path + "/finish").size(), 1u);
  EXPECT_TRUE(core.cloud.requests("POST", path + "/void").empty());
}

TEST_F(SplitStoryboard, VideoSplitWritesFilmShotsActByAct) {
  const std::string id = project("video", kFilmScript);
  const ojson done = run(id);
  EXPECT_EQ(done.at("status"), "done");
  EXPECT_EQ(done.at("total"), 5);
  EXPECT_EQ(done.at("done"), 5);

  const auto saved = shots(id);
  ASSERT_EQ(saved.size(), 5u);
  // The index runs on from 0 to 4 across the acts, while act_index marks the split into three and
  // two shots.
  const std::int64_t acts[] = {0, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved[i].index, i);
    EXPECT_EQ(saved[i].act_index, acts[i]);
    EXPECT_TRUE(saved[i].act_title.has_value());
    EXPECT_TRUE(saved[i].shot_size.has_value());
    EXPECT_TRUE(saved[i].camera.has_value());
    EXPECT_TRUE(saved[i].audio.has_value());
  }
  EXPECT_EQ(saved[0].content, "清晨，他推开门。");
  // The fourth shot is the first of the second act and carries that act's scene.
  EXPECT_EQ(saved[3].act_scene, "故事场景2｜清晨");
  EXPECT_EQ(rows_in("storyboard_settlements"), 0);
  EXPECT_EQ(json::parse(core.cloud.requests("POST", "/llm/storyboard")[0].body).at("temperature"),
            0.6);
}

TEST_F(SplitStoryboard, FilmAnswerReadAsMarkdownWhenItsJsonHoldsNoAct) {
  // The scripted answer bypasses the stand-in's ledger, so its settlement is taken over too.
  BillingRoute billing(core.cloud);
  const std::string id = project("video", kFilmScript);
  // Queued before the run, so this split's model request gets the plain text form of the
  // storyboard instead of JSON.
  core.cloud.queue("POST", "/llm/storyboard",
                   answer_with(sim::write_film_storyboard(kFilmScript, sim::AnswerForm::text)));
  const ojson done = run(id);
  EXPECT_EQ(done.at("status"), "done") << done.dump();
  EXPECT_EQ(shots(id).size(), 5u);
  // The last of the five shots lies in the second act, so the act borders survived the reading of
  // the text.
  EXPECT_EQ(shots(id)[4].act_index, 1);
}

TEST_F(SplitStoryboard, TheGivenScriptIsSplitButNotSaved) {
  const std::string id = project("comic", kComicScript);
  // The given script has one paragraph, so one shot results although the stored script has three.
  EXPECT_EQ(run(id, {{"script", "只有一幕。"}}).at("total"), 1);
  EXPECT_EQ(shots(id)[0].content, "只有一幕。");
  // The count is 1 only while the project still holds its full original script.
  EXPECT_EQ(pool()
                .query_one<Count>("SELECT COUNT(*) FROM projects WHERE id = ? AND script = ?", id,
                                  std::string(kComicScript))
                ->n,
            1);
  // Null means the same as absent: the stored script.
  EXPECT_EQ(run(id, {{"script", nullptr}}).at("total"), 3);
}

TEST_F(SplitStoryboard, RefusedRequestsStartNothing) {
  const std::string ready = project("comic", kComicScript);
  const std::string no_script = project("comic", "  \n ");
  const std::string no_style = rows.project("comic");
  rows.set(no_style, "script = ?", kComicScript);
  struct Case {
    std::string name, project_id;
    json body;
    // A JSON value rather than a string, so that null can stand for leaving the argument out.
    json token;
    std::string message, code;
  };
  // The ready project has a script and a style, so its cases fail through the one argument they
  // spoil. A blank given script is refused and does not fall back to the stored one. The long
  // script has 5001 characters, one above the limit, and the message names both numbers.
  const Case cases[] = {
      {"no token", ready, json::object(), nullptr, "请先登录后使用智能分镜", "invalid_token"},
      {"blank token", ready, json::object(), "   ", "请先登录后使用智能分镜", "invalid_token"},
      {"unknown project", new_id(), json::object(), session.token, "项目不存在", "not_found"},
      {"blank given script",
       ready,
       {{"script", "   "}},
       session.token,
       "请先填写脚本再分镜",
       "missing_script"},
      {"blank stored script", no_script, json::object(), session.token, "请先填写脚本再分镜",
       "missing_script"},
      {"script too long",
       ready,
       {{"script", std::string(5001, 'a')}},
       session.token,
       "脚本最多支持 5000 字，当前 5001 字，请精简后再试",
       "error"},
      {"no style", no_style, json::object(), session.token, "请先到「脚本分镜」选择项目画风",
       "invalid_style"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json arguments = {{"projectId", c.project_id}, {"body", c.body}};
    // The key is left out altogether here; the blank token case is the one that sends a string.
    if (!c.token.is_null())
      arguments["token"] = c.token;
    const auto outcome = core.call(session, "split_storyboard", arguments);
    ASSERT_EQ(outcome.kind, Kind::error) << outcome.envelope().dump();
    EXPECT_EQ(outcome.error.at("message"), c.message);
    EXPECT_EQ(outcome.error.at("code"), c.code);
    // The refusal comes before a job is registered, so it does not block a later split of the
    // project.
    EXPECT_TRUE(jobs::list_active(c.project_id).empty());
  }
  EXPECT_TRUE(core.cloud.requests("POST", "/llm/storyboard").empty());
}

TEST_F(SplitStoryboard, ARunningSplitRefusesAnotherOfTheSameProject) {
  const std::string busy = project("comic", kComicScript);
  const std::string other = project("comic", kComicScript);
  // Registers a job without running a split for it, so the project stays busy for as long as the
  // test needs.
  jobs::try_create_split_job(busy);

  const auto refused = split(busy);
  ASSERT_EQ(refused.kind, Kind::error);
  EXPECT_EQ(refused.error.at("message"), "本项目正在智能分镜，请完成后再试");
  EXPECT_EQ(refused.error.at("code"), "error");
  EXPECT_EQ(shots(busy).size(), 1u);

  // The refusal counts per project: another project splits to the end while the first is still
  // busy.
  EXPECT_EQ(finished(value_of(split(other)).at("id").get<std::string>()).at("status"), "done");
}

TEST_F(SplitStoryboard, UnusableAnswersFailTheJobAndKeepTheStoryboard) {
  struct Case {
    std::string name, type;
    sim::ScriptedReply reply;
    std::string error;
  };
  sim::ScriptedReply refused;
  refused.status = 500;
  // The message of the cloud's error body becomes the error of the job.
  refused.body = R"({"code":"model_busy","message":"模型繁忙"})";
  // The film cases tell an empty answer from one that can be read but holds no shots; each has its
  // own wording.
  const Case cases[] = {
      {"model failure", "comic", refused, "模型繁忙"},
      {"blank film answer", "video", answer_with("  \n"), "文本服务返回了空内容，请稍后重试"},
      {"film answer without acts", "video", answer_with(R"({"acts": []})"),
       "未生成有效分镜，请修改脚本或重试"},
      {"comic answer without acts", "comic", answer_with(R"({"acts": []})"),
       "未生成有效分镜，请修改脚本或重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = project(c.type, kFilmScript);
    // Each case queues one reply and then makes one split, so the replies cannot get mixed up
    // between cases.
    core.cloud.queue("POST", "/llm/storyboard", c.reply);
    const ojson failed = run(id);
    EXPECT_EQ(failed.at("status"), "failed");
    EXPECT_EQ(failed.at("error"), c.error);
    // The one shot is the old one that project() made.
    EXPECT_EQ(shots(id).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(workspace().storage_dir / old_file));
    // Nothing was read from the answer, so nothing is left to settle.
    EXPECT_EQ(rows_in("storyboard_settlements"), 0);
    EXPECT_TRUE(
        core.cloud.requests("POST", "/llm/storyboard/" + request_of(failed) + "/void").empty());
  }
}

TEST_F(SplitStoryboard, ARefusedChargeKeepsTheOldStoryboardAndVoidsTheRequest) {
  BillingRoute billing(core.cloud);
  // The refusal's code, not a message, is given here; the job shows the wording that belongs to
  // it.
  billing.fail("charge", 402, R"({"code":"insufficient_balance"})");
  const std::string id = project("comic", kComicScript);
  // Kept because a count of one could not tell the old shot from a new one.
  const std::string old_shot = shots(id)[0].id;

  const ojson failed = run(id);
  EXPECT_EQ(failed.at("status"), "failed");
  EXPECT_EQ(failed.at("error"), "积分余额不足，请充值后使用");
  ASSERT_EQ(shots(id).size(), 1u);
  EXPECT_EQ(shots(id)[0].id, old_shot);
  EXPECT_EQ(rows_in("shot_images"), 1);
  EXPECT_EQ(rows_in("video_segments"), 1);
  EXPECT_TRUE(std::filesystem::exists(workspace().storage_dir / old_file));
  // The refused charge is sent once and not tried again, and the void follows it.
  EXPECT_EQ(billing.calls(),
            (std::vector<Call>{{request_of(failed), "charge"}, {request_of(failed), "void"}}));
  EXPECT_EQ(rows_in("storyboard_settlements"), 0);
}

TEST_F(SplitStoryboard, ASaveFailingAfterTheChargeKeepsTheOldStoryboardAndVoidsTheCharge) {
  BillingRoute billing(core.cloud);
  const std::string id = project("comic", kComicScript);
  const std::string old_shot = shots(id)[0].id;
  // Created after project(), whose own old shot the trigger would refuse. It lets the split run
  // through the answer and the charge and stops it at the first new row.
  workspace().pool->execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'injected'); END");

  const ojson failed = run(id);
  EXPECT_EQ(failed.at("status"), "failed");
  EXPECT_EQ(failed.at("error"), "写入分镜失败: injected");
  ASSERT_EQ(shots(id).size(), 1u);
  EXPECT_EQ(shots(id)[0].id, old_shot);
  EXPECT_TRUE(std::filesystem::exists(workspace().storage_dir / old_file));
  // Unlike the refused charge above, this charge went through, so the void has something to take
  // back.
  EXPECT_EQ(billing.calls(),
            (std::vector<Call>{{request_of(failed), "charge"}, {request_of(failed), "void"}}));
  EXPECT_EQ(rows_in("storyboard_settlements"), 0);
}

// Holds every wait until the test lets time pass, so that recoveries of an earlier run cannot
// act while a later one is watched.
class GateSleeper final : public clock::Sleeper {
 public:
  // Lets every held wait go and outlives them all, even when the test stopped early.
  ~GateSleeper() {
    // Opening has to come first: the held threads leave only once the gate is open, and the wait
    // below ends only when the last has left.
    open();
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return waiting_ == 0; });
  }
  void sleep_for(clock::Duration d) override {
    std::unique_lock lock(mutex_);
    // Recorded before blocking, so a test can see that a wait has begun while it is still held.
    waits_.push_back(d);
    ++waiting_;
    // Once the gate is open the condition holds at once, so later waits pass without blocking.
    opened_.wait(lock, [&] { return open_; });
    --waiting_;
    // Notified with the lock still held: the destructor cannot return from its wait, and so cannot
    // destroy this condition variable, until the call is over.
    left_.notify_all();
  }
  void open() {
    {
      // The inner block drops the lock before the notification, so woken threads can take it
      // straight away.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::vector<clock::Duration> waits() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, since background threads may add waits while the test
    // looks at them.
    return waits_;
  }

 private:
  // Mutable so that the const waits() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable left_;
  bool open_ = false;
  // Number of threads now inside sleep_for; the destructor waits for it to reach 0.
  int waiting_ = 0;
  std::vector<clock::Duration> waits_;
};

TEST_F(SplitStoryboard, AFailedFinishIsSettledByTheRecoveryOfTheNextOpen) {
  BillingRoute billing(core.cloud);
  billing.fail("finish", 500);
  GateSleeper gate;
  // Declared after the gate and so destroyed first: the previous sleeper is back in place before
  // the gate lets its waits go.
  testkit::ScopedSleeper use_gate(gate);
  const std::string id = project("comic", kComicScript);

  const ojson done = run(id);
  // The job counts as done because the shots are saved and charged; only the finish is still open.
  EXPECT_EQ(done.at("status"), "done");
  EXPECT_EQ(shots(id).size(), 3u);
  const std::string request = request_of(done);
  // Reads through pool() on each call, so after the restart it looks into the newly opened
  // workspace.
  const auto saved_row = [&] {
    return pool().query_one<Count>(
        "SELECT committed FROM storyboard_settlements WHERE request_id = ?", request);
  };
  ASSERT_TRUE(saved_row().has_value());
  EXPECT_EQ(saved_row()->n, 1);

  // The job's own recovery has tried and now waits 65 s for its next pass.
  ASSERT_TRUE(testkit::eventually([&] { return !gate.waits().empty(); }));
  EXPECT_EQ(gate.waits()[0], 65s);
  // Taken while the recovery is held at the gate, so no further finish can slip in between this
  // copy and the later comparison.
  const auto calls = billing.calls();
  EXPECT_EQ(calls[0], (Call{request, "charge"}));
  // Whatever follows the charge must be a finish for the same request; how many tries were made is
  // left open.
  EXPECT_EQ(std::vector<Call>(calls.begin() + 1, calls.end()),
            std::vector<Call>(calls.size() - 1, Call{request, "finish"}));
  EXPECT_EQ(saved_row()->n, 1);

  // Has to come before the restart, so that the first pass of the new recovery already succeeds.
  billing.succeed("finish");
  core.restart();
  session = core.open_account();
  // The earlier recovery is still held at the gate, so only the one started by this opening can
  // have removed the row.
  ASSERT_TRUE(testkit::eventually([&] { return !saved_row().has_value(); }));
  const auto after = billing.calls();
  // The old calls stay in the list, so a greater size shows that the new recovery sent its own
  // finish.
  ASSERT_GT(after.size(), calls.size());
  EXPECT_EQ(after.back(), (Call{request, "finish"}));
  // The new recovery goes on to its next pass too; the gate's scope ends only once both wait in
  // it, so neither reads the sleeper while it is being put back.
  EXPECT_TRUE(testkit::eventually([&] { return gate.waits().size() == 2; }));
}

}  // namespace
}  // namespace kivo::testkit
