/*
 * Runs the video service client against a simulated cloud server and checks both the requests it
 * sends and how it turns answers into results or AppErrors. A test usually queues scripted replies
 * for a method and path, calls a fresh client through failure_of, then reads back the requests the
 * server recorded. Where no reply is queued, the simulator answers by itself. The fixture points
 * the settings at the simulator and at a manual clock, so waits of many minutes are recorded and
 * not slept. Submission, polling, waiting, download and login renewal are covered in that order.
 */
#include <gtest/gtest.h>

#include <future>

#include "mirevale-sim/sim_server.hpp"
#include "providers/cloud_video.hpp"
#include "services/video/job/task_wait.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "testkit/manual_time.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo::testkit {
namespace {

using namespace std::chrono_literals;
using sim::ScriptedReply;
using video::VideoCloudImpl;

using Failure = std::pair<std::string, std::string>;

const std::string kTask = "0123456789abcdef0123456789abcdef";

// The body goes out as given, valid JSON or not; reply, broken and task are all built on this.
ScriptedReply raw(int status, std::string body, sim::HeaderList headers = {}) {
  ScriptedReply out;
  out.status = status;
  out.body = std::move(body);
  out.headers = std::move(headers);
  return out;
}

ScriptedReply reply(int status, const json& body) {
  return raw(status, body.dump());
}

// The status stays 200, so a case built with this fails through the transport mode and not through
// an error status.
ScriptedReply broken(ScriptedReply::Mode mode, std::string body = "") {
  ScriptedReply out = raw(200, std::move(body));
  out.mode = mode;
  return out;
}

// Without a reason the error member is still present, as JSON null. PollAnswers expects the client
// to read that null as no error text.
ScriptedReply task(const std::string& status, const json& error = nullptr) {
  return reply(200, {{"id", kTask}, {"status", status}, {"error", error}});
}

// Turns an outcome into a comparable value: the message and code of an AppError, or the pair "no
// error" and "" when the call returns. Tables therefore store an empty optional for success and
// compare with value_or. Exceptions of other types are not caught here and fail the test through
// gtest.
template <class Call>
Failure failure_of(Call&& call) {
  try {
    call();
  } catch (const AppError& e) {
    return {e.message(), e.code()};
  }
  return {"no error", ""};
}

// Holds one account with a valid and an expired access token. The settings must be redirected
// before a test builds its client, so this is done in the constructor.
class CloudVideo : public ::testing::Test {
 protected:
  CloudVideo() {
    settings_->cloud.cloud_base_override = cloud.api_base();
    settings_->sleeper = &time;
    settings_->clock = &time;
    // add_account's result is kept as a local object, so the balance set on it reaches the
    // simulator only through update_account.
    sim::Account account = cloud.add_account("13900000200", "pw");
    account.balance = 100'000;
    cloud.update_account(account);
    user = account.user_id;
    token = cloud.issue_access_token(user, 1h);
    // The negative lifetime gives a token that ended an hour ago, which the renewal tests use to
    // provoke a refused login.
    expired = cloud.issue_access_token(user, -1h);
  }

  // The values are picked to show conversions: the project id has upper-case hex without hyphens,
  // and the second voice has no image index.
  video::VideoSubmitReq request() const {
    return {.prompt = "海边的灯塔",
            .reference_images = {"data:image/jpeg;base64,AA=="},
            .voice_refs = {{"小明", "voice-1", 2, 1}, {"旁白", "voice-2", 1, std::nullopt}},
            .model = "standard",
            .resolution = "1080p",
            .ratio = "16:9",
            .duration = 15,
            .generate_audio = true,
            .project_id = "5B1C2F0E1A2B4C3D8E4F0123456789AB"};
  }
  std::string path(const std::string& tail = "") const { return "/videos/task/" + kTask + tail; }

  sim::SimServer cloud;
  ScopedSettings settings_;
  ManualTime time;
  std::string user, token, expired;
};

// The sent text is compared as a whole, because comparing parsed JSON would hide a changed member
// order. The expected text also shows that the model goes out as "mode", that the project id
// becomes lower case with hyphens, and that an absent image_index is left out instead of sent as
// null.
TEST_F(CloudVideo, SubmitBodyHasItsTenMembersInKeyOrder) {
  VideoCloudImpl client(std::nullopt);
  client.submit(token, request());

  const auto sent = cloud.requests("POST", "/videos/generate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  const json body = json::parse(sent[0].body);
  // The client makes this id itself, so it is taken from the sent body and put into the expected
  // text; its form is checked separately below.
  const std::string id = body["client_request_id"];
  EXPECT_EQ(sent[0].body,
            R"({"client_request_id":")" + id +
                R"(","duration":15,"generate_audio":true,"mode":"standard",)"
                R"("project_id":"5b1c2f0e-1a2b-4c3d-8e4f-0123456789ab","prompt":"海边的灯塔",)"
                R"("ratio":"16:9","reference_images":["data:image/jpeg;base64,AA=="],)"
                R"("resolution":"1080p","voice_refs":[{"image_index":1,"shot":2,)"
                R"("speaker":"小明","voice_id":"voice-1"},{"shot":1,"speaker":"旁白",)"
                R"("voice_id":"voice-2"}]})");
  EXPECT_TRUE(Uuid::parse(id));

  // A project id that cannot be parsed does not stop the submission; it is sent as null. Index 1
  // is right because the first submission is still in the recorded list.
  auto other = request();
  other.project_id = "not-a-uuid";
  client.submit(token, other);
  EXPECT_TRUE(
      json::parse(cloud.requests("POST", "/videos/generate")[1].body)["project_id"].is_null());
}

// Only a missing response leads to a second attempt. An answer that did arrive, even a 500 or an
// unusable 200, is final, since the service may already have acted on the request.
TEST_F(CloudVideo, SubmissionAnswers) {
  struct Case {
    std::string name;
    std::vector<ScriptedReply> replies;
    // Requests expected at the server, counting the first. In the first case one reply is scripted
    // and two requests are expected, so the second is answered by the simulator itself.
    std::size_t attempts;
    std::optional<Failure> failure;
  };
  const Case cases[] = {
      {"no response is sent once more with the same request id",
       {broken(ScriptedReply::Mode::close_without_reply)},
       2,
       std::nullopt},
      {"two missing responses fail",
       {broken(ScriptedReply::Mode::close_without_reply),
        broken(ScriptedReply::Mode::close_without_reply)},
       2,
       Failure{"视频服务网络异常", "video_provider_error"}},
      {"500 is not repeated and keeps the service's message",
       {reply(500, {{"code", "internal"}, {"message", "队列已满"}})},
       1,
       Failure{"队列已满", "video_provider_error"}},
      {"500 without a message names the status",
       {raw(500, "")},
       1,
       Failure{"视频服务暂时不可用，请稍后重试（500）", "video_provider_error"}},
      {"answer without a status",
       {reply(200, {{"id", kTask}})},
       1,
       Failure{"视频服务响应格式错误", "video_provider_error"}},
      {"402 keeps its code",
       {reply(402, {{"code", "insufficient_balance"}, {"message", "余额不足"}})},
       1,
       Failure{"余额不足", "insufficient_balance"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded list would otherwise carry over from the previous case and spoil the count of
    // attempts.
    cloud.clear_requests();
    for (const auto& r : c.replies)
      cloud.queue("POST", "/videos/generate", r);
    VideoCloudImpl client(std::nullopt);
    const auto got = failure_of([&] { client.submit(token, request()); });
    EXPECT_EQ(got, c.failure.value_or(Failure{"no error", ""}));
    const auto sent = cloud.requests("POST", "/videos/generate");
    ASSERT_EQ(sent.size(), c.attempts);
    // A repeat must carry the same client_request_id, which lets the service recognise it as the
    // same submission. With a single attempt, front and back are the same request and this holds
    // trivially.
    EXPECT_EQ(json::parse(sent.front().body)["client_request_id"],
              json::parse(sent.back().body)["client_request_id"]);
  }
}

// A poll gives either a state or an error. A task that failed is a normal state here, with its
// reason in the error member; turning it into an AppError is left to wait_for_task.
TEST_F(CloudVideo, PollAnswers) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<video::CloudTaskState> state;
    std::optional<Failure> failure;
  };
  const Case cases[] = {
      {"running", task("running"), video::CloudTaskState{"running", std::nullopt}, {}},
      {"failed with a reason",
       task("failed", "内容违规"),
       video::CloudTaskState{"failed", "内容违规"},
       {}},
      {"another task",
       reply(200, {{"id", "other"}, {"status", "running"}}),
       {},
       Failure{"视频服务返回的任务编号不一致", "video_provider_error"}},
      {"not JSON", raw(200, "<html>"), {}, Failure{"视频服务响应格式错误", "video_provider_error"}},
      {"503",
       raw(503, ""),
       {},
       Failure{"视频服务暂时不可用，请稍后重试（503）", "video_provider_error"}},
      {"401 without a refresh token is an ordinary error",
       reply(401, {{"code", "unauthorized"}, {"message", "登录已失效，请重新登录"}}),
       {},
       Failure{"登录已失效，请重新登录", "invalid_token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.queue("GET", path(), c.reply);
    // Without a refresh token a 401 cannot be renewed, so the service's message reaches the
    // caller, while its code "unauthorized" is replaced by "invalid_token".
    VideoCloudImpl client(std::nullopt);
    // Assigned inside the lambda, so it stays empty when poll throws and the has_value comparison
    // below can tell the two outcomes apart.
    std::optional<video::CloudTaskState> state;
    const auto got = failure_of([&] { state = client.poll(token, kTask); });
    EXPECT_EQ(got, c.failure.value_or(Failure{"no error", ""}));
    EXPECT_EQ(state.has_value(), c.state.has_value());
    if (state && c.state) {
      EXPECT_EQ(state->status, c.state->status);
      EXPECT_EQ(state->error, c.state->error);
    }
  }
}

// The triple passed to wait_for_task is the first wait, the wait between later polls and the time
// budget. A running task is polled after 60 s and then every 30 s; one submitted as queued after 2
// s and then every 5 s. Faults of the kind a later poll may cure (503, wrong id, bad JSON) cost
// one more 30 s wait, while a 402 or a failed task ends the wait.
TEST_F(CloudVideo, WaitingFollowsTheQueueAndTheDeadline) {
  struct Case {
    std::string name;
    std::string submitted;
    std::vector<ScriptedReply> polls;
    // Values passed to the callback, which is called only when the task enters the queue (true) or
    // leaves it to run (false). Going from queued straight to completed gives none, as the second
    // case shows.
    std::vector<bool> marks;
    std::optional<Failure> failure;
    std::vector<clock::Duration> slept;
  };
  const auto busy = raw(503, "");
  const Case cases[] = {
      {"running then completed",
       "running",
       {task("running"), task("completed")},
       {},
       {},
       {60s, 30s}},
      {"queued waits are short and never time out",
       "queued",
       {task("queued"), task("queued"), task("completed")},
       {},
       {},
       {2s, 5s, 5s}},
      {"back to the queue and out again",
       "running",
       {task("queued"), task("running"), task("completed")},
       {true, false},
       {},
       {60s, 5s, 30s}},
      {"failed without a reason",
       "running",
       {task("failed")},
       {},
       Failure{"视频生成失败，请稍后重试", "video_provider_error"},
       {60s}},
      {"failed with its reason",
       "running",
       {task("failed", "画面违规")},
       {},
       Failure{"画面违规", "video_provider_error"},
       {60s}},
      {"passing faults are waited out",
       "running",
       {busy, reply(200, {{"id", "other"}, {"status", "running"}}), raw(200, "x"),
        task("completed")},
       {},
       {},
       {60s, 30s, 30s, 30s}},
      {"402 ends at once",
       "running",
       {reply(402, {{"code", "insufficient_balance"}, {"message", "余额不足"}})},
       {},
       Failure{"余额不足", "insufficient_balance"},
       {60s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own clock, so slept() lists the waits of that case alone.
    ManualTime local;
    settings().sleeper = &local;
    settings().clock = &local;
    for (const auto& r : c.polls)
      cloud.queue("GET", path(), r);
    VideoCloudImpl client(std::nullopt);
    std::vector<bool> marks;
    const auto got = failure_of([&] {
      video::wait_for_task(client, token, {kTask, c.submitted}, {60s, 30s, 1200s},
                           [&](bool queued) { marks.push_back(queued); });
    });
    EXPECT_EQ(got, c.failure.value_or(Failure{"no error", ""}));
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(local.slept(), c.slept);
  }
}

// The second run shows the budget restarting. Its polls fall at 60, 90, 120 (queued), 125
// (queued), 130 (running), 160 and 190 seconds. With the first deadline of 60 + 90 = 150 kept, the
// poll at 160 would time out; counted anew from 130, there is room until the task completes.
TEST_F(CloudVideo, TimeOutCountsOnlyOutsideTheQueue) {
  const auto run = [&](const std::vector<ScriptedReply>& polls) {
    ManualTime local;
    settings().sleeper = &local;
    settings().clock = &local;
    for (const auto& r : polls)
      cloud.queue("GET", path(), r);
    VideoCloudImpl client(std::nullopt);
    return failure_of([&] {
      video::wait_for_task(client, token, {kTask, "running"}, {60s, 30s, 90s}, [](bool) {});
    });
  };
  const Failure timeout{"视频生成超时，请稍后重试", "video_provider_error"};
  // Polls at 60, 90, 120 and 150 seconds: the fourth is at the deadline.
  EXPECT_EQ(run({task("running"), task("running"), task("running"), task("running")}), timeout);
  // Leaving the queue gives a fresh budget.
  EXPECT_EQ(run({task("running"), task("running"), task("queued"), task("queued"), task("running"),
                 task("running"), task("completed")}),
            (Failure{"no error", ""}));
}

// No reply is scripted, so the simulator's own task life cycle is followed from submission to
// download. The single false mark is the step from queued to running.
TEST_F(CloudVideo, StandInTaskRunsToAFileAndDownloads) {
  VideoCloudImpl client(std::nullopt);
  const auto started = client.submit(token, request());
  EXPECT_EQ(started.status, "queued");
  std::vector<bool> marks;
  video::wait_for_task(client, token, started, {60s, 30s, 1200s},
                       [&](bool queued) { marks.push_back(queued); });
  EXPECT_EQ(marks, (std::vector<bool>{false}));
  const std::string bytes = client.fetch_file(token, started.id);
  // Also guards the next line, since substr throws when its start lies beyond the end of the
  // string.
  ASSERT_GT(bytes.size(), 8u);
  // An MP4 file opens with a box whose four size bytes are followed by its type, hence offset 4.
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
}

// The id comes from outside, so its slash and question mark must be escaped as %2F and %3F;
// unescaped, they would change the path and start a query string. The scripted reply repeats the
// raw id, because poll refuses an answer that names another task.
TEST_F(CloudVideo, TaskIdStaysOneSegmentOfThePath) {
  cloud.queue("GET", "/videos/task/..%2Fauth%2Fme%3Fx",
              reply(200, {{"id", "../auth/me?x"}, {"status", "running"}}));
  VideoCloudImpl client(std::nullopt);
  EXPECT_EQ(client.poll(token, "../auth/me?x").status, "running");
  EXPECT_TRUE(cloud.requests("GET", "/auth/me").empty());
}

// The header is optional, but when present it must equal the task id exactly: an id followed by
// two extra bytes is refused just as a different id is.
TEST_F(CloudVideo, DownloadChecksTheTaskHeader) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<Failure> failure;
  };
  const Case cases[] = {
      {"no header", raw(200, "MP4"), {}},
      {"own id", raw(200, "MP4", {{"X-Video-Task-Id", kTask}}), {}},
      {"another id", raw(200, "MP4", {{"X-Video-Task-Id", "other"}}),
       Failure{"视频下载的任务编号不一致", "video_provider_error"}},
      {"non-ASCII bytes", raw(200, "MP4", {{"X-Video-Task-Id", kTask + "\xc3\xa9"}}),
       Failure{"视频下载的任务编号不一致", "video_provider_error"}},
      {"404 without a message", raw(404, ""),
       Failure{"视频下载失败，请稍后重试（404）", "video_provider_error"}},
      {"body broken off", broken(ScriptedReply::Mode::drop_mid_body, std::string(4096, 'v')),
       Failure{"视频下载网络异常", "video_provider_error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.queue("GET", path("/file"), c.reply);
    VideoCloudImpl client(std::nullopt);
    std::string bytes;
    EXPECT_EQ(failure_of([&] { bytes = client.fetch_file(token, kTask); }),
              c.failure.value_or(Failure{"no error", ""}));
    // On failure nothing was assigned to bytes; the accepted cases share the body "MP4".
    if (!c.failure) {
      EXPECT_EQ(bytes, "MP4");
    }
  }
}

// A 401 leads to one renewal and one repeat of the request. A renewal that fails, lacks a token or
// yields a token of another user must stop before the repeat, so polls_sent stays 1 in those
// cases.
TEST_F(CloudVideo, RenewalOnRefusedLogin) {
  // A second real account, so the token issued for it is valid in itself and is refused only
  // because it belongs to someone else.
  const std::string other = cloud.add_account("13900000201", "pw").user_id;
  const auto refused = reply(401, {{"code", "unauthorized"}});
  struct Case {
    std::string name;
    std::vector<ScriptedReply> polls;
    // Empty: the stand-in's own renewal answers.
    std::vector<ScriptedReply> renewals;
    std::optional<Failure> failure;
    std::size_t polls_sent;
  };
  const Case cases[] = {
      {"renewed and sent again", {refused, task("running")}, {}, {}, 2},
      {"renewal refused",
       {refused},
       {reply(401, {{"code", "invalid_token"}, {"message", "x"}})},
       Failure{"登录已失效，请重新登录", "invalid_token"},
       1},
      {"renewal fails otherwise",
       {refused},
       {raw(502, "")},
       Failure{"暂时无法续期登录（502）", "video_provider_error"},
       1},
      {"renewal answer without a token",
       {refused},
       {reply(200, {{"refresh_token", "r"}})},
       Failure{"登录续期响应异常", "video_provider_error"},
       1},
      {"renewed token of another user",
       {refused},
       {reply(200, {{"access_token", cloud.issue_access_token(other, 1h)}})},
       Failure{"视频任务登录账号不一致，请重新登录", "invalid_token"},
       1},
      {"repeated request refused again is not renewed twice",
       {refused, reply(401, {{"code", "unauthorized"}, {"message", "仍未登录"}})},
       {},
       Failure{"仍未登录", "invalid_token"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.clear_requests();
    for (const auto& r : c.polls)
      cloud.queue("GET", path(), r);
    for (const auto& r : c.renewals)
      cloud.queue("POST", "/auth/refresh", r);
    // Each case gets a new client and refresh token, so a token renewed in an earlier case cannot
    // be remembered here.
    VideoCloudImpl client(cloud.issue_refresh_token(user));
    EXPECT_EQ(failure_of([&] { client.poll(expired, kTask); }),
              c.failure.value_or(Failure{"no error", ""}));
    // Exactly one renewal in every case, including the one where the repeated request is refused
    // again; a second renewal there could go on without end.
    EXPECT_EQ(cloud.requests("POST", "/auth/refresh").size(), 1u);
    const auto polls = cloud.requests("GET", path());
    ASSERT_EQ(polls.size(), c.polls_sent);
    EXPECT_EQ(polls[0].header("Authorization"), "Bearer " + expired);
    if (polls.size() == 2) {
      const auto renewed = polls[1].header("Authorization");
      ASSERT_TRUE(renewed);
      EXPECT_NE(*renewed, "Bearer " + expired);
      // Dropping the seven characters of "Bearer " leaves the bare token, which must belong to the
      // same user.
      EXPECT_EQ(cloud.access_token_user(renewed->substr(7)), user);
    }
  }
}

// Four threads share one client and present the same expired token. The renewal must be shared, or
// each refused poll would ask for its own.
TEST_F(CloudVideo, ConcurrentRefusalsShareOneRenewal) {
  VideoCloudImpl client(cloud.issue_refresh_token(user));
  std::vector<std::string> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(client.submit(token, request()).id);
  cloud.clear_requests();

  // std::launch::async puts each poll on its own thread. Without it the polls could be deferred
  // until get() and run one after another, and sharing under concurrency would not be exercised.
  std::vector<std::future<video::CloudTaskState>> polls;
  for (const auto& id : tasks)
    polls.push_back(std::async(std::launch::async, [&, id] { return client.poll(expired, id); }));
  for (auto& poll : polls)
    EXPECT_EQ(poll.get().status, "running");
  EXPECT_EQ(cloud.requests("POST", "/auth/refresh").size(), 1u);

  // Later requests go out with the renewed token straight away.
  client.poll(expired, tasks[0]);
  // The count is still 1 although the caller passed the expired token again: the client replaces
  // it with the token it renewed earlier.
  EXPECT_EQ(cloud.requests("POST", "/auth/refresh").size(), 1u);
}

}  // namespace
}  // namespace kivo::testkit
