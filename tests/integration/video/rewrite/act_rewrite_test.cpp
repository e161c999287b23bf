/*
 * Runs the command that has a language model rewrite an act's script, from the call through the
 * background job to the rows and files it leaves behind. The usual test builds a film, gives one
 * group a segment that was refused for sensitive content, which is what opens the command, then
 * starts the rewrite and waits for its job. A simulated cloud plays the model; it can spoil its
 * answer in a chosen way or wait at a gate while the test edits the film. Where a job fails, a
 * snapshot of the project shows that it changed nothing.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "db/models/project.hpp"
#include "db/models/shot.hpp"
#include "db/models/shot_image.hpp"
#include "db/models/video_segment.hpp"
#include "mirevale-sim/llm_routes.hpp"
#include "services/jobs/registry.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using db::models::Shot;
using db::models::ShotImage;
using sim::RewriteFault;

// Stored as a segment's error, this text qualifies its group for a rewrite.
constexpr std::string_view kRefused =
    "OutputVideoSensitiveContentDetected: 生成的视频可能包含敏感信息";
// One message serves each way of failing the gate: no segment, another error, another status or
// other shots.
constexpr std::string_view kGateRefusal = "仅最近一次生成因敏感信息未通过内容审核的分段支持此操作";
constexpr std::string_view kChanged =
    "改写期间本幕脚本或角色选择已变化，已保留最新内容，请重新操作";

// The whole string has to match, so a stamp without milliseconds, like those the tests write
// themselves, is told apart from one set by the job.
bool has_milliseconds(const std::string& stamp) {
  return RE2::FullMatch(stamp, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
}

class ActRewrite : public ::testing::Test {
 public:
  // This body runs before the members are destroyed, so the gate opens while the core still
  // exists. That covers a test that leaves early through a failed ASSERT with the model waiting.
  ~ActRewrite() override {
    // A gated model must never outlive the stand-in.
    open_gate();
  }

  const db::Pool& pool() { return *core.state().workspace(*Uuid::parse(session.id))->pool; }
  fs::path storage() { return core.state().workspace(*Uuid::parse(session.id))->storage_dir; }

  // A video project: act 1 of twelve shots (groups 0, 1 and 2), act 2 of three (group 3).
  std::string film(const std::string& type = "video") {
    const std::string project = rows.project(type);
    shots.clear();
    for (int i = 0; i < 15; ++i) {
      shots.push_back(rows.shot(project, i, i < 12 ? 1 : 2));
      // The texts give the checks something to work on. Even shots name the period 夜晚, which a
      // rewrite must keep, the content has the word 血腥, which the simulated model replaces, and
      // the audio has a line labelled with its speaker.
      pool().execute(
          "UPDATE shots SET act_scene = ?, act_mood = ?, shot_size = ?, camera = ?, "
          "content = ?, audio = ? WHERE id = ?",
          i % 2 == 0 ? "客厅沙发区｜夜晚" : "走廊", "压抑", "中景", "推镜头",
          "第 " + std::to_string(i) + " 镜：争吵升级成血腥的打斗。",
          "【音效】：玻璃碎裂\n林：住手！", shots.back());
    }
    return project;
  }
  std::vector<std::string> group(int index) const {
    // Half-open ranges of shot positions. A group holds at most five shots, so the twelve of act 1
    // split into 5, 5 and 2. Act 2 starts a group of its own at 12 and does not fill up the group
    // of two.
    static const std::vector<std::pair<int, int>> kGroups = {{0, 5}, {5, 10}, {10, 12}, {12, 15}};
    const auto [from, to] = kGroups[static_cast<std::size_t>(index)];
    return {shots.begin() + from, shots.begin() + to};
  }
  std::vector<std::string> act_one() const { return {shots.begin(), shots.begin() + 12}; }
  // The group's latest segment: failed (or put back) with this error.
  std::string segment(const std::string& project, int index,
                      std::optional<std::string> error = std::string(kRefused),
                      const std::string& status = "failed",
                      const std::string& created_at = "2024-05-01T10:00:00Z") {
    const std::string id = rows.segment(project, index, group(index), status, std::nullopt);
    // Set after the insert: the gate reads the error, and the creation time decides which segment
    // of a group is the latest.
    pool().execute("UPDATE video_segments SET error = ?, created_at = ? WHERE id = ?", error,
                   created_at, id);
    return id;
  }
  // By default a valid call: the group's current shots and the session's own token. Tests pass
  // something else only for the part they want refused.
  app::Outcome rewrite(const std::string& project, int index,
                       std::optional<std::vector<std::string>> ids = std::nullopt,
                       std::optional<std::string> token = std::nullopt) {
    json arguments = {{"projectId", project},
                      {"groupIndex", index},
                      {"shotIds", ids ? *ids : group(index)},
                      {"token", token.value_or(session.token)}};
    return core.call(session, "rewrite_video_act", arguments);
  }
  jobs::Job finished(const app::Outcome& started) {
    const std::string id = value_of(started)["id"];
    // Only an EXPECT, so after a time-out the job is returned as it is, and the caller's check of
    // its status fails too.
    EXPECT_TRUE(eventually([&] { return !jobs::get_job(id)->is_active(); }));
    return *jobs::get_job(id);
  }
  // Everything a rewrite may touch, to compare before and after.
  std::string state_of(const std::string& project) {
    json state;
    state["shots"] = db::models::to_json(
        pool().query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"", project));
    state["images"] = db::models::to_json(pool().query<ShotImage>(
        "SELECT i.* FROM shot_images i JOIN shots s ON s.id = i.shot_id WHERE s.project_id = ? "
        "ORDER BY i.id",
        project));
    json bindings = json::array();
    auto conn = pool().acquire();
    // Sorted by both columns, because two equal states have to produce the same text.
    auto stmt = conn->prepare(
        "SELECT c.shot_id, c.character_id FROM shot_characters c JOIN shots s ON s.id = c.shot_id "
        "WHERE s.project_id = ? ORDER BY c.shot_id, c.character_id");
    stmt.bind_all(project);
    while (stmt.step())
      bindings.push_back({stmt.row().text("shot_id"), stmt.row().text("character_id")});
    state["bindings"] = bindings;
    // Segments enter only by their number, so a changed segment row would not show in the
    // comparison, while an added or removed one would.
    state["segments"] = pool()
                            .query<db::models::VideoSegment>(
                                "SELECT * FROM video_segments WHERE project_id = ?", project)
                            .size();
    // Included so that a job which merely touches the project's time stamp is noticed as well.
    auto project_stmt = conn->prepare("SELECT updated_at FROM projects WHERE id = ?");
    project_stmt.bind_all(project);
    project_stmt.step();
    state["updated_at"] = project_stmt.row().text("updated_at");
    return state.dump();
  }
  std::string stored_image(const std::string& shot_id) {
    const std::string key = storage_key("png");
    fs::create_directories(storage());
    // The content is no real picture; the tests only ask whether the file still exists.
    std::ofstream(storage() / key) << "png";
    rows.shot_image(shot_id, key, true);
    return key;
  }
  // The model answers only once the test opens the gate.
  void gate_the_model() {
    // The first promise tells the test that the request has arrived, the second holds back the
    // answer. A promise can be set only once, so a gate serves a single model call.
    sim::answer_rewrites_with(core.cloud, RewriteFault::none, [this] {
      entered.set_value();
      gate.get_future().wait();
    });
  }
  void open_gate() {
    // Setting a promise twice throws, and the destructor calls this again after a test has opened
    // the gate itself.
    if (!gate_open) {
      gate_open = true;
      gate.set_value();
    }
  }

  // Each of these first members depends on the ones above it: the session on the core, and both
  // row helpers on the pool found through them.
  CommandHarness core;
  Session session = core.open_account();
  ProjectRows rows{pool()};
  CharacterRows characters{pool()};
  std::vector<std::string> shots;
  std::promise<void> entered;
  std::promise<void> gate;
  bool gate_open = false;
};

TEST_F(ActRewrite, CommandRefusals) {
  const std::string project = film();
  const std::string comic = rows.project("comic");
  struct Case {
    std::string_view name;
    std::function<app::Outcome()> call;
    std::string message;
    std::string code;
  };
  // The same ids as group 0 in reverse, so a comparison that ignores order would accept them.
  const auto reversed = [&] {
    auto ids = group(0);
    std::reverse(ids.begin(), ids.end());
    return ids;
  }();
  // The film has no segment at all, so the gate would refuse each of these calls. That the earlier
  // cases get other messages shows the order of the checks: token first, then the project's type,
  // then the shots, and the gate last. The comic project has no shots either, yet its type is what
  // is reported.
  const Case cases[] = {
      {"token of spaces", [&] { return rewrite(project, 0, std::nullopt, "   "); },
       "请先登录后改写脚本", "unauthorized"},
      {"no token",
       [&] {
         return core.call(session, "rewrite_video_act",
                          {{"projectId", project}, {"groupIndex", 0}, {"shotIds", group(0)}});
       },
       "请先登录后改写脚本", "unauthorized"},
      {"unknown project", [&] { return rewrite(new_id(), 0); }, "仅视频项目支持改写本幕脚本",
       "error"},
      {"comic project", [&] { return rewrite(comic, 0); }, "仅视频项目支持改写本幕脚本", "error"},
      {"group's shots in another order", [&] { return rewrite(project, 0, reversed); },
       "本幕镜头已变化，请刷新视频分段后再试", "error"},
      {"shots of another group", [&] { return rewrite(project, 1, group(0)); },
       "本幕镜头已变化，请刷新视频分段后再试", "error"},
      {"no segment yet", [&] { return rewrite(project, 0); }, std::string(kGateRefusal), "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = c.call();
    ASSERT_EQ(out.kind, app::Outcome::Kind::error) << out.envelope().dump();
    EXPECT_EQ(out.error["message"], c.message);
    EXPECT_EQ(out.error["code"], c.code);
    // A refused call must leave no job behind, or the project would look busy to the next one.
    EXPECT_TRUE(jobs::list_active(project).empty());
  }
}

TEST_F(ActRewrite, GateLooksAtTheGroupsLatestSegmentOnly) {
  struct Case {
    std::string_view name;
    std::function<void(ActRewrite&, const std::string&)> segments;
    bool accepted;
  };
  // Status and error text count together. A failed or done segment with a refusal passes; a
  // pending one does not, although the old refusal is still stored in it.
  const Case cases[] = {
      {"moderation refusal", [](ActRewrite& t, const std::string& p) { t.segment(p, 0); }, true},
      {"sensitive information in mixed case",
       [](ActRewrite& t, const std::string& p) {
         // Written in mixed case to show that the wording is matched without regard to it.
         t.segment(p, 0, "Input May Contain SENSITIVE Information");
       },
       true},
      {"put back to done with the refusal",
       [](ActRewrite& t, const std::string& p) { t.segment(p, 0, std::string(kRefused), "done"); },
       true},
      {"time-out",
       [](ActRewrite& t, const std::string& p) { t.segment(p, 0, "视频生成超时，请稍后重试"); },
       false},
      {"refused earlier, latest failed otherwise",
       [](ActRewrite& t, const std::string& p) {
         // Same group and same shots, one hour apart. The older refusal must not open the gate
         // once a newer segment has failed for another reason.
         t.segment(p, 0, std::string(kRefused), "failed", "2024-05-01T10:00:00Z");
         t.segment(p, 0, "视频服务网络异常", "failed", "2024-05-01T11:00:00Z");
       },
       false},
      {"latest is pending again",
       [](ActRewrite& t, const std::string& p) {
         t.segment(p, 0, std::string(kRefused), "pending");
       },
       false},
      {"no error text", [](ActRewrite& t, const std::string& p) { t.segment(p, 0, std::nullopt); },
       false},
      {"refused for other shots",
       [](ActRewrite& t, const std::string& p) {
         // The row keeps index 0 but lists the shots of group 1, so its refusal says nothing about
         // the script that group 0 has now.
         const std::string id = t.segment(p, 0);
         t.pool().execute("UPDATE video_segments SET shot_ids = ? WHERE id = ?",
                          json(t.group(1)).dump(), id);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project for each case, so the segments and jobs of earlier cases play no part.
    const std::string project = film();
    c.segments(*this, project);
    const auto out = rewrite(project, 0);
    if (c.accepted) {
      EXPECT_EQ(finished(out).status, "done");
    } else {
      ASSERT_EQ(out.kind, app::Outcome::Kind::error) << out.envelope().dump();
      EXPECT_EQ(out.error["message"], kGateRefusal);
    }
  }
}

TEST_F(ActRewrite, TheWholeActIsRewrittenAndOrphanedFilesGo) {
  const std::string project = film();
  segment(project, 0);
  const std::string lin = characters.character("林");
  for (const auto& shot : act_one())
    characters.bind(shot, lin);
  // The same character on a shot of act 2; this binding has to survive while those of act 1 go.
  characters.bind(shots[12], lin);
  // Three images of act 1, each with a file. This one is used nowhere else, the next is also the
  // project's cover and the third is also an image of the character, so only the first file may be
  // deleted.
  const std::string orphan = stored_image(shots[0]);
  const std::string cover = stored_image(shots[1]);
  rows.set(project, "cover_storage_key = ?", cover);
  const std::string sheet = stored_image(shots[2]);
  characters.image(lin, sheet, true, "2024-05-01T10:00:00Z");
  const std::string other_act = stored_image(shots[13]);
  // Taken before the rewrite so that act 2 can be compared row by row, time stamps included.
  const auto untouched =
      pool().query<Shot>("SELECT * FROM shots WHERE id IN (?, ?, ?) ORDER BY \"index\"", shots[12],
                         shots[13], shots[14]);

  const auto started = rewrite(project, 0);
  EXPECT_EQ(value_of(started)["type"], "video_rewrite");
  // The command names group 0 with its five shots, but the job covers the whole act of twelve.
  EXPECT_EQ(value_of(started)["total"], 12);
  EXPECT_EQ(value_of(started)["group_index"], 0);
  const auto job = finished(started);
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.done, 12);
  EXPECT_EQ(job.target_shot_ids, act_one());
  // Groups 0 to 2 are those cut from act 1; group 3 belongs to act 2 and stays out.
  EXPECT_EQ(job.group_indices, (std::vector<std::int64_t>{0, 1, 2}));

  const auto sent = core.cloud.requests("POST", "/llm/chat");
  // The act goes to the model in one request, not one for each group.
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["temperature"], 0.5);
  EXPECT_EQ(body["response_format"], "json_object");
  EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("必须返回 12 个镜头"),
            std::string::npos);

  const auto after =
      pool().query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"", project);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const Shot& shot = after[i];
    EXPECT_EQ(shot.content, "第 " + std::to_string(i) + " 镜：争吵升级成紧张的打斗。");
    EXPECT_EQ(shot.act_scene, i % 2 == 0 ? "客厅沙发区｜夜晚" : "走廊");
    // The film was stored with the bare Chinese terms; the rewritten shot size and camera pair
    // them with English ones.
    EXPECT_EQ(shot.shot_size, "中景 (Medium Shot)");
    EXPECT_EQ(shot.camera, "缓慢推近 (Slow Push In)");
    EXPECT_EQ(shot.audio, "【音效】：玻璃碎裂\n林：住手！");
    // A rewritten shot loses its chosen image and starts over as pending, since its pictures were
    // made for the old script.
    EXPECT_EQ(shot.selected_image_id, std::nullopt);
    EXPECT_EQ(shot.status, "pending");
    EXPECT_TRUE(has_milliseconds(shot.updated_at)) << shot.updated_at;
    // Place and act are not the model's to change: index and act index are the same as before.
    EXPECT_EQ(shot.act_index, 1);
    EXPECT_EQ(shot.index, static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(std::vector<Shot>(after.begin() + 12, after.end()), untouched);
  // Four images were stored. The three of act 1 are gone and the one on shot 13 is left.
  EXPECT_EQ(pool().query<ShotImage>("SELECT * FROM shot_images").size(), 1u);
  // The refused segment itself is kept.
  EXPECT_EQ(pool().query<db::models::VideoSegment>("SELECT * FROM video_segments").size(), 1u);
  EXPECT_TRUE(has_milliseconds(
      pool()
          .query<db::models::Project>("SELECT * FROM projects WHERE id = ?", project)[0]
          .updated_at));
  EXPECT_FALSE(fs::exists(storage() / orphan));
  EXPECT_TRUE(fs::exists(storage() / cover));
  EXPECT_TRUE(fs::exists(storage() / sheet));
  EXPECT_TRUE(fs::exists(storage() / other_act));
  const auto bound = pool().query<db::models::Shot>(
      "SELECT s.* FROM shots s JOIN shot_characters c ON c.shot_id = s.id");
  // Of the thirteen bindings, twelve are removed with the rewrite and only the one in act 2
  // remains.
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].id, shots[12]);
}

TEST_F(ActRewrite, ShotsWithoutAnActAreRewrittenAsTheirGroup) {
  const std::string project = rows.project("video");
  shots.clear();
  // No act index is given here, and seven shots make a group of five and a group of two.
  for (int i = 0; i < 7; ++i)
    shots.push_back(rows.shot(project, i));
  const std::vector<std::string> second(shots.begin() + 5, shots.end());
  // Written by hand because segment() would ask group() for shots 5 to 9, and this project has
  // only seven.
  const std::string id = rows.segment(project, 1, second, "failed", std::nullopt);
  pool().execute("UPDATE video_segments SET error = ? WHERE id = ?", std::string(kRefused), id);
  const auto job = finished(rewrite(project, 1, second));
  EXPECT_EQ(job.status, "done");
  // Without an act the rewrite is confined to the group: two shots and group 1, not all seven.
  EXPECT_EQ(job.target_shot_ids, second);
  EXPECT_EQ(job.group_indices, (std::vector<std::int64_t>{1}));
}

TEST_F(ActRewrite, AnswersThatFailTheReaderChangeNothing) {
  struct Case {
    RewriteFault fault;
    std::string error;
  };
  const std::string incomplete = "改写结果不完整，原脚本和角色选择已保留，请重试";
  const std::string misshapen =
      "改写结果的镜头数量、顺序或字段不正确，原脚本和角色选择已保留，请重试";
  // Each way of spoiling the answer is paired with the message it must lead to. The last three
  // name the shot at fault by a number that starts at 1. 夜晚 is reported lost for shot 1 because
  // the film's first shot already carries it.
  const Case cases[] = {
      {RewriteFault::cut_off, incomplete},
      {RewriteFault::extra_member, incomplete},
      {RewriteFault::renumbered, misshapen},
      {RewriteFault::dropped_shot, misshapen},
      {RewriteFault::blank_field, misshapen},
      {RewriteFault::missing_term,
       "改写结果第 1 镜的景别或运镜缺少中英文专业术语，原脚本和角色选择已保留，请重试"},
      {RewriteFault::unlabelled_line,
       "改写结果第 1 镜的台词未明确标注角色名或旁白，原脚本和角色选择已保留，请重试"},
      {RewriteFault::lost_period,
       "改写结果第 1 镜未保留原时段「夜晚」，原脚本和角色选择已保留，请重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string project = film();
    segment(project, 0);
    // A binding and an image with its file give the job something to lose; without them a removal
    // made too early would go unnoticed.
    characters.bind(shots[3], characters.character("林"));
    const std::string key = stored_image(shots[4]);
    // Taken after the whole setup and before the call, so any difference later comes from the job.
    const std::string before = state_of(project);
    sim::answer_rewrites_with(core.cloud, c.fault);
    const auto job = finished(rewrite(project, 0));
    EXPECT_EQ(job.status, "failed");
    EXPECT_EQ(job.error, c.error);
    // One bad shot spoils the whole answer: all twelve count as failed and none is taken over.
    EXPECT_EQ(job.failed, 12);
    EXPECT_EQ(state_of(project), before);
    EXPECT_TRUE(fs::exists(storage() / key));
  }
}

TEST_F(ActRewrite, AFencedAnswerIsRead) {
  const std::string project = film();
  segment(project, 0);
  // Unlike the spoiled answers above, this variation is tolerated and the job finishes.
  sim::answer_rewrites_with(core.cloud, RewriteFault::fenced);
  EXPECT_EQ(finished(rewrite(project, 0)).status, "done");
}

TEST_F(ActRewrite, TheModelsRefusalIsTheJobsError) {
  const std::string project = film();
  segment(project, 0);
  const std::string before = state_of(project);
  sim::ScriptedReply refusal;
  refusal.status = 402;
  // The body holds only a code; the job's error has to be the readable message for it, not this
  // raw text.
  refusal.body = R"({"code":"insufficient_balance"})";
  core.cloud.queue("POST", "/llm/chat", refusal);
  const auto job = finished(rewrite(project, 0));
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error, "积分余额不足，请充值后使用");
  EXPECT_EQ(state_of(project), before);
}

TEST_F(ActRewrite, AnEditWhileTheModelWorksWinsOverTheRewrite) {
  struct Case {
    std::string_view name;
    std::function<void(ActRewrite&, const std::string&)> edit;
  };
  // Each edit is of a kind that a narrower comparison would miss. The binding changes no shot row,
  // the text is edited without a new time stamp, and the added shot belongs to act 3, outside the
  // act being rewritten. Each one must still stop the rewrite.
  const Case cases[] = {
      {"a character bound to an act shot",
       [](ActRewrite& t, const std::string&) {
         t.characters.bind(t.shots[7], t.characters.character("周"));
       }},
      {"a shot's text edited",
       [](ActRewrite& t, const std::string&) {
         t.pool().execute("UPDATE shots SET content = '改过' WHERE id = ?", t.shots[11]);
       }},
      {"an image added", [](ActRewrite& t, const std::string&) { t.stored_image(t.shots[2]); }},
      {"a shot added to the project",
       [](ActRewrite& t, const std::string& p) { t.rows.shot(p, 20, 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The promises of the previous case are spent and its gate stands open. Both promises and the
    // flag have to be renewed before the model is gated again.
    entered = {};
    gate = {};
    gate_open = false;
    const std::string project = film();
    segment(project, 0);
    gate_the_model();
    const auto started = rewrite(project, 0);
    ASSERT_EQ(started.kind, app::Outcome::Kind::value) << started.envelope().dump();
    // Waits until the model has been asked, so the edit falls after the job has read the script
    // for its request and before it gets an answer.
    entered.get_future().wait();
    c.edit(*this, project);
    // Taken after the edit, because the edited state is what the failed job has to leave in place.
    const std::string edited = state_of(project);
    // While the model works, the act is taken.
    const auto second = rewrite(project, 0);
    EXPECT_EQ(second.error["message"], "本幕或批量任务正在进行，请完成后再改写");
    // The model's answer is a good one, so the job can fail only because the film has changed in
    // the meantime.
    open_gate();
    const auto job = finished(started);
    EXPECT_EQ(job.status, "failed");
    EXPECT_EQ(job.error, kChanged);
    EXPECT_EQ(state_of(project), edited);
  }
}

}  // namespace
}  // namespace kivo::testkit
