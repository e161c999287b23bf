#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "mirevale-sim/image_host.hpp"
#include "mirevale-sim/multipart.hpp"
#include "services/replacement/files/locks.hpp"
#include "support/files.hpp"
#include "testkit/eventually.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/replacement_stage.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;

sim::ScriptedReply reply(int status, std::string body,
                         sim::ScriptedReply::Mode mode = sim::ScriptedReply::Mode::reply) {
  sim::ScriptedReply out;
  out.status = status;
  out.body = std::move(body);
  out.mode = mode;
  return out;
}

// Two people marked in a 10-second clip of two shots: a saved character (image 1) in the first
// shot and a photo file (image 2) in the second; the depth reference already at a size the cloud
// takes, so it is sent as it is.
class ReplacementSubmission : public ReplacementStage {
 protected:
  explicit ReplacementSubmission(std::uint32_t frames = 240) {
    make_clip(frames);
    make_depth(frames);
    draft["shots"] = json::array({{{"end", frames / 2}, {"marks", json::array()}},
                                  {{"end", frames}, {"marks", json::array()}}});
    EXPECT_EQ(save().kind, Kind::value);
    const std::string lin = saved_person("林雨");
    const ojson chosen = value_of(select_people(std::vector<std::string>{lin}));
    draft["people"].push_back(json::parse(chosen.at(0).dump()));
    person_from_file("乙.jpg");
    draft_shots({frames / 2, frames}, {{0, 1}, {1, 2}});
  }

  std::vector<sim::RecordedRequest> submissions() {
    return core.cloud.requests("POST", "/videos/replacement");
  }
  std::vector<sim::RecordedRequest> uploads() {
    return core.cloud.requests("POST", std::string(sim::kImageUploadPath), sim::Root::image_host);
  }
  static std::vector<sim::FormField> fields_of(const sim::RecordedRequest& request) {
    auto fields = sim::parse_multipart(request.header("Content-Type").value_or(""), request.body);
    EXPECT_TRUE(fields);
    return fields.value_or(std::vector<sim::FormField>{});
  }
  std::string photo_of(std::size_t person) {
    const std::string id = draft["people"][person]["id"].get<std::string>();
    return *files::read_file(folder() / ("person-" + id + ".jpg"));
  }
  void queue_submission_reply(sim::ScriptedReply reply) {
    core.cloud.queue("POST", "/videos/replacement", std::move(reply));
  }
};

TEST_F(ReplacementSubmission, TwoPeopleThroughTheDispatcher) {
  const std::string request_id = ready_for_whole_clip(10, 200);
  // The library person's picture was paid for while the stage was set.
  const long long balance = core.cloud.account(session.user_id)->balance;
  const ojson started = value_of(submit(request_id, 10, 200));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started.begin().key(), "id");
  EXPECT_TRUE(Uuid::parse(started["id"].get<std::string>()));
  EXPECT_EQ(started["status"], "queued");
  EXPECT_EQ(core.cloud.account(session.user_id)->balance, balance - 200);

  const auto sent = submissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "client_request_id=" + request_id + "&duration=10&expected_price=200");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session.token);
  const auto fields = fields_of(sent[0]);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "video");
  EXPECT_EQ(fields[0].filename, "video.mp4");
  EXPECT_EQ(fields[0].content_type, "video/mp4");
  EXPECT_EQ(fields[0].data, *files::read_file(folder() / "depth.mp4"));
  EXPECT_EQ(fields[3].name, "role_cues");
  EXPECT_EQ(fields[3].data,
            R"([{"start":0,"end":120,"targets":[{"image":1,"frame":0,"x":30,"y":50}]},)"
            R"({"start":120,"end":240,"targets":[{"image":2,"frame":120,"x":30,"y":50}]}])");

  // One upload per person, in the order of the people, of the stored photo unchanged.
  const auto images = uploads();
  ASSERT_EQ(images.size(), 2u);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fields[1 + i].name, "image_url");
    EXPECT_FALSE(fields[1 + i].filename);
    addresses.push_back(fields[1 + i].data);
    EXPECT_TRUE(addresses.back().starts_with(core.cloud.origin() + "/tmp/uploads/"));
    EXPECT_FALSE(images[i].header("Authorization"));
    const auto image = fields_of(images[i]);
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].name, "image");
    EXPECT_EQ(image[0].filename, "reference.jpeg");
    EXPECT_EQ(image[0].content_type, "image/jpeg");
    EXPECT_EQ(image[0].data, photo_of(i));
  }
  EXPECT_EQ(files::read_file(folder() / "person-upload.json"),
            dump_json(json{{"request_id", request_id}, {"urls", addresses}}));

  // The same request again: the cloud answers the same task, the photos are not uploaded again
  // and nothing is charged twice.
  EXPECT_EQ(value_of(submit(request_id, 10, 200)), started);
  EXPECT_EQ(uploads().size(), 2u);
  ASSERT_EQ(submissions().size(), 2u);
  EXPECT_EQ(fields_of(submissions()[1])[1].data, addresses[0]);
  EXPECT_EQ(core.cloud.account(session.user_id)->balance, balance - 200);
}

TEST_F(ReplacementSubmission, UnavailableAndUnknownOutcomes) {
  std::string request_id = ready_for_whole_clip(10, 200);
  queue_submission_reply(
      reply(503, R"({"code":"replacement_unavailable","message":"换人服务维护中"})"));
  expect_error(submit(request_id, 10, 200), "换人服务维护中", "replacement_unavailable");

  request_id = ready_for_whole_clip(10, 200);
  queue_submission_reply(reply(200, "", sim::ScriptedReply::Mode::close_without_reply));
  expect_error(submit(request_id, 10, 200), "未能确认是否提交成功，请点重试查询同一次请求",
               "replacement_submit_unknown");
  // The page looks the request up; the cloud does not know it, so it is sent again as it was.
  const std::size_t uploaded = uploads().size();
  const ojson started = value_of(submit(request_id, 10, 200));
  EXPECT_EQ(started["status"], "queued");
  EXPECT_EQ(uploads().size(), uploaded) << "the addresses of the first attempt are reused";

  struct Case {
    sim::ScriptedReply reply;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {reply(503, "{}"), "视频换人提交失败，请稍后重试（503）", "replacement_submit_unknown"},
      {reply(504, ""), "视频换人提交失败，请稍后重试（504）", "replacement_submit_unknown"},
      {reply(505, ""), "视频换人提交失败，请稍后重试（505）", "video_provider_error"},
      {reply(409, R"({"message":"报价已更新"})"), "报价已更新", "replacement_conflict"},
      {reply(413, ""), "视频换人提交失败，请稍后重试（413）", "invalid_replacement_media"},
      {reply(200, R"({"id":"task-1","status":"queued"})"), "未能确认是否提交成功，请重试",
       "replacement_submit_unknown"},
      {reply(200, R"({"id":"x"})", sim::ScriptedReply::Mode::drop_mid_body),
       "未能确认是否提交成功，请重试", "replacement_submit_unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    queue_submission_reply(c.reply);
    expect_error(submit(request_id, 10, 200), c.message, c.code);
  }
  const std::string odd = new_id();
  queue_submission_reply(reply(200, R"({"id":")" + odd + R"(","status":"whatever"})"));
  EXPECT_EQ(value_of(submit(request_id, 10, 200)), (ojson{{"id", odd}, {"status", "whatever"}}));
}

TEST_F(ReplacementSubmission, ArgumentsAndTerms) {
  const std::string request_id = ready_for_whole_clip(10, 200);
  struct Case {
    std::string name;
    std::string request_id;
    std::uint32_t duration;
    std::uint32_t price;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {"4 seconds", request_id, 4, 200, "请确认成片时长与积分", "error"},
      {"16 seconds", request_id, 16, 200, "请确认成片时长与积分", "error"},
      {"no price", request_id, 10, 0, "请确认成片时长与积分", "error"},
      {"not a UUID", "request-1", 10, 200, "视频换人任务不存在", "not_found"},
      {"another id", new_id(), 10, 200, "成片提交记录已更改，请重新提交", "error"},
      {"other seconds", request_id, 5, 200, "成片提交记录已更改，请重新提交", "error"},
      {"other price", request_id, 10, 199, "成片提交记录已更改，请重新提交", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(submit(c.request_id, c.duration, c.price), c.message, c.code);
  }
  // The terms are checked before any lock is waited for.
  {
    auto held = replacement::PERSON_UPLOADS().acquire();
    expect_error(submit(request_id, 16, 200), "请确认成片时长与积分", "error");
    expect_error(submit("request-1", 10, 200), "视频换人任务不存在", "not_found");
  }
  EXPECT_TRUE(submissions().empty());

  // Any text form of the id reads; the address carries it hyphenated in lower case.
  std::string shouting;
  for (const char c : request_id) {
    if (c != '-')
      shouting += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(value_of(submit(shouting, 10, 200))["status"], "queued");
  ASSERT_EQ(submissions().size(), 1u);
  EXPECT_TRUE(submissions()[0].query.starts_with("client_request_id=" + request_id + "&"));
  expect_error(call("submit_replacement_video", {{"projectId", new_id()},
                                                 {"requestId", request_id},
                                                 {"duration", 10},
                                                 {"expectedPrice", 200},
                                                 {"token", session.token}}),
               "视频换人项目不存在", "not_found");
}

TEST_F(ReplacementSubmission, DraftAndFolderChecks) {
  const std::string request_id = ready_for_whole_clip(10, 200);
  const json ready = draft;
  const auto stored = [&](const json& changed) {
    rows.set(project, "replacement_draft = ?", dump_json(changed));
  };
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {"nobody", [](json& d) { d["people"] = json::array(); }, "请选择 1–5 张新人物参考图",
       "invalid_image"},
      {"six people",
       [](json& d) {
         for (int i = 0; i < 4; ++i)
           d["people"].push_back(person_json(new_id(), "人"));
       },
       "请选择 1–5 张新人物参考图", "invalid_image"},
      {"no depth version", [](json& d) { d.erase("depthVersion"); },
       "灰度预览需要更新，请再次点击生成成片", "replacement_preview_outdated"},
      {"nobody marked",
       [](json& d) {
         d["shots"] = {{{"end", 240}, {"marks", json::array()}}};
       },
       "请先框选需要更换的人物", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changed = ready;
    c.change(changed);
    stored(changed);
    expect_error(submit(request_id, 10, 200), c.message, c.code);
  }
  stored(ready);
  write_selection(true);
  expect_error(submit(request_id, 10, 200), "灰度预览需要更新，请再次点击生成成片",
               "replacement_preview_outdated");
  write_selection();

  const fs::path depth = folder() / "depth.mp4";
  const fs::path kept = folder() / "depth-kept.mp4";
  fs::rename(depth, kept);
  expect_error(submit(request_id, 10, 200), "请先生成灰度参考视频", "error");
  write_file(depth, "");
  expect_error(submit(request_id, 10, 200), "灰度参考视频过大或为空，请重新生成灰度预览", "error");
  fs::copy_file(kept, depth, fs::copy_options::overwrite_existing);
  fs::resize_file(depth, 16 * 1024 * 1024 + 1);
  expect_error(submit(request_id, 10, 200), "灰度参考视频过大或为空，请重新生成灰度预览", "error");
  // Exactly 16 MiB is within the bound: the reference of that size is sent.
  fs::resize_file(depth, 16 * 1024 * 1024);
  EXPECT_EQ(value_of(submit(request_id, 10, 200))["status"], "queued");
  EXPECT_EQ(fields_of(submissions().back())[0].data.size(), 16u * 1024 * 1024);
  EXPECT_TRUE(submissions().size() == 1u);
}

TEST_F(ReplacementSubmission, OnePersonSendsNoRoleCues) {
  draft["people"].erase(1);
  draft_shots({120, 240}, {{0, 1}});
  const std::string request_id = ready_for_whole_clip(5, 100);
  EXPECT_EQ(value_of(submit(request_id, 5, 100))["status"], "queued");
  const auto fields = fields_of(submissions().at(0));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].name, "image_url");
}

// A 16-second clip sent as two segments of 8 seconds.
class SegmentSubmission : public ReplacementSubmission {
 protected:
  SegmentSubmission() : ReplacementSubmission(384) {
    draft["depthVersion"] = new_id();
    for (std::uint32_t start : {0u, 192u}) {
      const std::string id = new_id();
      request_ids.push_back(id);
      segments.push_back({{"start", start},
                          {"end", start + 192},
                          {"request", {{"id", id}, {"duration", 8}, {"price", 160}}}});
    }
    draft["batch"] = {{"id", batch_id}, {"segments", segments}, {"paused", false}};
    write_selection();
    EXPECT_EQ(save().kind, Kind::value) << save().envelope().dump();
  }
  fs::path batch_folder() { return folder() / ("batch-" + batch_id); }

  std::string batch_id = new_id();
  json segments = json::array();
  std::vector<std::string> request_ids;
};

TEST_F(SegmentSubmission, CutsTheRangeAndCuesFromTrackedPositions) {
  // The second shot's mark sits on its first frame; tracked positions of its track inside the
  // segment do not replace a mark that lies in the part.
  write_file(folder() / "track-positions.json",
             R"([{"frame":200,"track":2,"x":70,"y":40},{"frame":300,"track":1,"x":10,"y":10}])");
  EXPECT_EQ(value_of(submit(request_ids[1], 8, 160))["status"], "queued");
  const fs::path cut = batch_folder() / "reference-192-384-v2.mp4";
  EXPECT_EQ(probe_video(cut), (VideoFacts{960, 540, 240, "30/1"}));
  const auto fields = fields_of(submissions().at(0));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].data, *files::read_file(cut));
  EXPECT_EQ(fields[3].data,
            R"([{"start":0,"end":192,"targets":[{"image":2,"frame":0,"x":30,"y":50}]}])");
  const auto record = files::read_file(batch_folder() / ("upload-" + request_ids[1] + ".json"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->starts_with(R"({"request_id":")" + request_ids[1] + R"(","urls":[)"));

  // A cut with exact timing is kept; one that is not is cut again.
  const auto made = fs::last_write_time(cut);
  const std::string retry = request_ids[1];
  EXPECT_EQ(value_of(submit(retry, 8, 160))["status"], "queued");
  EXPECT_EQ(fs::last_write_time(cut), made);
  make_video(cut, {.width = 960, .height = 540, .fps = 30, .seconds = 4, .sound = false});
  EXPECT_EQ(value_of(submit(retry, 8, 160))["status"], "queued");
  EXPECT_EQ(probe_video(cut), (VideoFacts{960, 540, 240, "30/1"}));
}

TEST_F(SegmentSubmission, TheSegmentWinsOverASubmissionOfTheSameId) {
  json both = draft;
  both["submission"] = {{"id", request_ids[0]}, {"duration", 8}, {"price", 160}};
  rows.set(project, "replacement_draft = ?", dump_json(both));
  EXPECT_EQ(value_of(submit(request_ids[0], 8, 160))["status"], "queued");
  EXPECT_TRUE(fs::exists(batch_folder() / "reference-0-192-v2.mp4"));
  EXPECT_FALSE(fs::exists(folder() / "person-upload.json"));

  // An id no segment holds falls back to the whole clip's terms.
  const std::string whole = new_id();
  both["submission"]["id"] = whole;
  rows.set(project, "replacement_draft = ?", dump_json(both));
  expect_error(submit(whole, 5, 100), "成片提交记录已更改，请重新提交", "error");
}

// Scaling keeps a picture's sides, so a cut of a depth reference at 5:2 or wider stays outside
// what the cloud takes: cutting and sending it would upload the photos and then be refused by
// the service on every attempt. It is refused here, as for a whole clip.
TEST_F(SegmentSubmission, TheDepthReferenceItselfMustBeWithinTheAspect) {
  make_depth(480, 2000, 800);
  expect_error(submit(request_ids[0], 8, 160),
               "灰度参考视频宽高比需在 2:5 和 5:2 之间，请重新选择视频", "error");
  EXPECT_FALSE(fs::exists(batch_folder() / "reference-0-192-v2.mp4"));
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(submissions().empty());
  // A large depth reference is cut to a size the cloud takes, by its own sides.
  make_depth(480, 1920, 1080);
  EXPECT_EQ(value_of(submit(request_ids[0], 8, 160))["status"], "queued");
  EXPECT_EQ(probe_video(batch_folder() / "reference-0-192-v2.mp4"),
            (VideoFacts{1280, 720, 240, "30/1"}));
}

// The lock order: a submission takes PERSON_UPLOADS before FILES and holds FILES only for its
// file work, never across the network.
TEST_F(ReplacementSubmission, WaitingForUploadsBlocksNoSave) {
  const std::string request_id = ready_for_whole_clip(10, 200);
  auto uploads_held = replacement::PERSON_UPLOADS().acquire();
  std::optional<app::Outcome> outcome;
  std::thread submitting([&] { outcome = submit(request_id, 10, 200); });
  ASSERT_TRUE(eventually([] { return replacement::PERSON_UPLOADS().waiter_count() == 1; }));
  // A save that removes a person's photo works under FILES while the submission waits.
  json one = draft;
  one["people"].erase(1);
  one["shots"] = {{{"end", 120}, {"marks", {mark_json(0)}}},
                  {{"end", 240}, {"marks", json::array()}}};
  ASSERT_EQ(call("save_replacement_project", {{"projectId", project}, {"draft", one}}).kind,
            Kind::value);
  EXPECT_FALSE(
      fs::exists(folder() / ("person-" + draft["people"][1]["id"].get<std::string>() + ".jpg")));
  { auto released = std::move(uploads_held); }
  submitting.join();
  // It then reads the draft as saved: one person, no role cues.
  EXPECT_EQ(value_of(*outcome)["status"], "queued");
  EXPECT_EQ(fields_of(submissions().at(0)).size(), 2u);
}

TEST_F(ReplacementSubmission, PhotosReadUnderFilesAreCheckedBeforeTheRecord) {
  const std::string request_id = ready_for_whole_clip(10, 200);
  // The image host holds the first upload until the test lets it answer.
  std::promise<void> arrived;
  std::promise<void> answer;
  std::shared_future<void> answer_gate = answer.get_future().share();
  const std::string served = core.cloud.image_host_base() + "/tmp/uploads/held.jpeg";
  core.cloud.route(
      "POST", std::string(sim::kImageUploadPath),
      [&arrived, answer_gate, served,
       first = std::make_shared<std::once_flag>()](const sim::SimRequest&) {
        std::call_once(*first, [&] {
          arrived.set_value();
          answer_gate.wait();
        });
        return sim::SimReply::json_reply(200, {{"code", 200}, {"data", {{"url", served}}}});
      },
      sim::Root::image_host);
  std::optional<app::Outcome> outcome;
  std::thread submitting([&] { outcome = submit(request_id, 10, 200); });
  arrived.get_future().wait();
  {
    // FILES is free during the upload; the page drops the second person meanwhile.
    auto files = replacement::FILES().try_acquire();
    ASSERT_TRUE(files);
    fs::remove(folder() / ("person-" + draft["people"][1]["id"].get<std::string>() + ".jpg"));
  }
  answer.set_value();
  submitting.join();
  expect_error(*outcome, "乙.jpg：参考图丢失或损坏，请重新添加", "invalid_image");
  EXPECT_FALSE(fs::exists(folder() / "person-upload.json"));
  EXPECT_TRUE(submissions().empty());
}

}  // namespace
}  // namespace kivo::testkit
