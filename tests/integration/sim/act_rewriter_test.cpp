/*
 * Checks the simulator against the readers the core itself uses. A storyboard act is turned into
 * the core's prompt, the simulated rewriter answers it, and the core's strict parser must accept
 * that answer. The second test submits video tasks over HTTP and polls them, to see that flagged
 * prompts fail with an error the core recognises as moderation.
 */
#include "mirevale-sim/act_rewriter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mirevale-sim/moderation.hpp"
#include "mirevale-sim/sim_server.hpp"
#include "services/video/rewrite/answer.hpp"
#include "services/video/rewrite/gate.hpp"
#include "services/video/rewrite/prompt.hpp"
#include "support/http_client.hpp"

namespace kivo::sim {
namespace {

// Fields not set here stay value-initialised; the mood is the same for each shot.
db::models::Shot act_shot(std::optional<std::string> scene, std::optional<std::string> size,
                          std::optional<std::string> camera, std::string content,
                          std::optional<std::string> audio) {
  db::models::Shot shot{};
  shot.act_scene = std::move(scene);
  shot.act_mood = "紧张";
  shot.shot_size = std::move(size);
  shot.camera = std::move(camera);
  shot.content = std::move(content);
  shot.audio = std::move(audio);
  return shot;
}

// The act as the core asks for it, with what real storyboards hold: missing fields, generic and
// missing speaker labels, music lines, flagged words and times of day.
const std::vector<db::models::Shot> kAct = {
    act_shot("仓库｜深夜", "大远景 Ext. Wide Shot", "推镜头 Push In", "一场血腥的枪击。",
             "【音效】：枪声\nBGM：鼓点\n角色：别动！"),
    act_shot(std::nullopt, std::nullopt, std::nullopt, "", std::nullopt),
    act_shot("街口|次日黎明", "特写", "跟镜头", "他回头。\n\n雨停了。",
             "对白：快走\n没有标签的一句\n林：好。"),
};

TEST(ActRewriter, DefaultAnswerPassesTheStrictReader) {
  // Index 1 is the user message. The rewriter gets that text alone, so whatever it answers has to
  // be found in the prompt.
  const auto user = video::rewrite::messages(kAct)[1].content;
  const auto shots = video::rewrite::parse(rewrite_act(user, RewriteFault::none), kAct.size());
  video::rewrite::check_periods(kAct, shots);
  ASSERT_EQ(shots.size(), 3u);
  // The flagged word for "bloody" and the shooting are both gone from the visual.
  EXPECT_EQ(shots[0].visual, "一场紧张的对峙。");
  EXPECT_EQ(shots[0].shot_size, "大远景 (Extreme Long Shot)");
  EXPECT_EQ(shots[0].audio.sfx, "枪声");
  // The generic label becomes the narrator, and the music line appears neither here nor in sfx.
  EXPECT_EQ(shots[0].audio.dialogue, "旁白：别动！");
  EXPECT_FALSE(is_flagged(shots[0].visual));
  EXPECT_EQ(shots[2].scene, "街口|次日黎明");
  EXPECT_EQ(shots[2].camera, "跟拍 (Tracking Shot)");
  // A generic label and a line with no label both go to the narrator; the named speaker keeps the
  // line.
  EXPECT_EQ(shots[2].audio.dialogue, "旁白：快走\n旁白：没有标签的一句\n林：好。");
}

TEST(ActRewriter, VideoTasksWithFlaggedPromptsAreRefusedByModeration) {
  SimServer server;
  Account account = server.add_account("13900000002", "secret");
  account.balance = 1000;
  server.update_account(account);
  const std::string token = server.issue_access_token(account.user_id, std::chrono::hours(1));
  // The prompt doubles as the request id, so the two submissions have different ids.
  const auto submit = [&](const std::string& prompt) {
    http::Request request = http::Request::post_json(server.api_base() + "/videos/generate",
                                                     {{"client_request_id", prompt},
                                                      {"prompt", prompt},
                                                      {"reference_images", json::array()},
                                                      {"resolution", "720p"}});
    request.bearer = token;
    return json::parse(http::send(request)->body)["id"].get<std::string>();
  };
  // Polls three times and returns the last answer, by which time the task must have reached its
  // final status.
  const auto last_poll = [&](const std::string& id) {
    json task;
    for (int i = 0; i < 3; ++i) {
      http::Request request = http::Request::get(server.api_base() + "/videos/task/" + id);
      request.bearer = token;
      task = json::parse(http::send(request)->body);
    }
    return task;
  };
  const json refused = last_poll(submit("夜里的血腥场面"));
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_TRUE(video::rewrite::is_moderation_error(refused["error"].get<std::string>()));
  const json made = last_poll(submit("夜里的紧张场面"));
  EXPECT_EQ(made["status"], "completed");
  EXPECT_TRUE(made["error"].is_null());
}

}  // namespace
}  // namespace kivo::sim
