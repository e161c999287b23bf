/*
 * Drives the cloud text provider and the storyboard billing calls against a simulated server and
 * checks both ends: the requests the server recorded and the answer or AppError the caller
 * receives. The fixture points the cloud base setting at that server and issues a token for a new
 * account. Tests either let the simulator answer by itself or queue scripted replies, which must
 * happen before the call that consumes them. The last test checks how the token decides between
 * the offline and the cloud provider.
 */
#include "providers/cloud_llm.hpp"

#include <gtest/gtest.h>

#include "mirevale-sim/sim_server.hpp"
#include "services/storyboard/json.hpp"
#include "services/storyboard/markdown.hpp"
#include "services/storyboard/prompts.hpp"
#include "services/storyboard/provider.hpp"
#include "support/error.hpp"
#include "support/settings.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo::cloud_llm {
namespace {

using namespace std::chrono_literals;
using providers::LlmParams;
using providers::Message;
using providers::ResponseFormat;
using sim::ScriptedReply;

// The blank line separates two paragraphs, and the tests below expect one act from each. Editing
// the text also affects the expected offline answer size and the content compared for the second
// act.
constexpr std::string_view kScript =
    "黄昏，阿林站在天台边缘。风吹动他的衣角。他说：“这一次，我不逃了。”\n"
    "\n"
    "雨夜的巷口，小小的阿林被推倒在泥水里！他攥紧拳头。";

using Fields = std::pair<std::string, std::string>;

// Reduces an error to message and code, the two parts these tests compare.
Fields fields(const AppError& e) {
  return {e.message(), e.code()};
}

// Keeps "no error" as nullopt, so success and failure can be compared in one expression.
std::optional<Fields> fields(const std::optional<AppError>& e) {
  if (!e)
    return std::nullopt;
  return fields(*e);
}

ScriptedReply reply(int status, std::string body = "{}") {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// No status or body is set, because the connection closes before anything is sent.
ScriptedReply dropped() {
  ScriptedReply r;
  r.mode = ScriptedReply::Mode::close_without_reply;
  return r;
}

class CloudLlm : public ::testing::Test {
 protected:
  // Runs before each test body, so the address is in place before a provider or billing call is
  // made. The one-hour token outlives the longest scripted delay of five seconds.
  void SetUp() override {
    settings().cloud.cloud_base_override = cloud_.api_base();
    const auto& account = cloud_.add_account("13900000100", "pw");
    token_ = cloud_.issue_access_token(account.user_id, 1h);
  }

  std::string complete(const std::vector<Message>& messages, const LlmParams& params) {
    return CloudLlmProvider().complete(messages, params, token_);
  }

  // Takes the token as a parameter, unlike complete(), so that tests can pass an empty or blank
  // one. If nothing is thrown it records a failure and returns an empty error, so the caller's own
  // comparison fails as well.
  AppError complete_error(const std::vector<Message>& messages, const LlmParams& params,
                          std::string_view token) {
    try {
      CloudLlmProvider().complete(messages, params, token);
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "completion did not fail";
    return AppError::error("");
  }

  // Put back only after the stand-in has stopped: a request the client gave up on may still be
  // served and read the clock.
  testkit::ScopedSettings settings_;
  sim::SimServer cloud_;
  std::string token_;
};

TEST_F(CloudLlm, ChatRequestCarriesExactlyItsKeys) {
  // The simulator turns each sentence of the user message into a shot, so two sentences give two
  // shots.
  const std::string answer = complete({{"system", "你是助手"}, {"user", "你好。再见。"}}, {});
  EXPECT_EQ(answer, R"({"shots":[{"content":"你好。"},{"content":"再见。"}]})");

  const auto sent = cloud_.requests("POST", "/llm/chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token_);
  const auto body = parse_json(sent[0].body);
  ASSERT_TRUE(body);
  // Whole-body equality makes an extra key fail the test. The temperature 0.6 and the json_object
  // format are defaults, since the call passes empty params.
  EXPECT_EQ(*body, json::parse(R"({"messages": [{"role": "system", "content": "你是助手"},
      {"role": "user", "content": "你好。再见。"}], "temperature": 0.6,
      "response_format": "json_object"})"));
}

TEST_F(CloudLlm, StoryboardRequestCarriesItsIds) {
  // One id is in upper case, the other also in braces. Both must reach the server in lower case
  // with hyphens and no braces.
  const auto request_id = *Uuid::parse("AB2C3D4E-0000-4000-8000-00000000000A");
  const auto project_id = *Uuid::parse("{0F2C3D4E-0000-4000-8000-0000000000FF}");
  // Setting the storyboard ids sends the request to /llm/storyboard instead of /llm/chat.
  LlmParams params{.temperature = 0.5,
                   .storyboard = providers::StoryboardIds{request_id, project_id},
                   .response_format = ResponseFormat::text};
  const std::string answer = complete(storyboard::split_messages("video", kScript), params);

  const auto sent = cloud_.requests("POST", "/llm/storyboard");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = parse_json(sent[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->at("request_id"), "ab2c3d4e-0000-4000-8000-00000000000a");
  EXPECT_EQ(body->at("project_id"), "0f2c3d4e-0000-4000-8000-0000000000ff");
  EXPECT_EQ(body->at("temperature"), 0.5);
  EXPECT_EQ(body->at("response_format"), "text");
  // The four keys checked above leave room for exactly one more.
  EXPECT_EQ(body->size(), 5u);
  EXPECT_EQ(storyboard::extract_acts(answer).size(), 2u);
}

TEST_F(CloudLlm, EmptyTokenSendsNothing) {
  // The empty token is refused locally, before any request goes out.
  const AppError error = complete_error({{"user", "x"}}, {}, "");
  EXPECT_EQ(fields(error), fields(AppError("请先登录后使用智能分镜", "model_not_configured")));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudLlm, BlankTokenIsSentAndRefusedByTheCloud) {
  // Only an empty token is stopped locally. Three spaces go out as they are, and the refusal comes
  // from the server, hence one recorded request.
  const AppError error = complete_error({{"user", "x"}}, {}, "   ");
  EXPECT_EQ(error.code(), "invalid_token");
  EXPECT_EQ(cloud_.requests("POST", "/llm/chat").size(), 1u);
}

TEST_F(CloudLlm, Replies) {
  struct Case {
    std::string_view name;
    ScriptedReply scripted;
    std::optional<std::string> answer;
    // Read only when answer is empty; cases that expect an answer keep this default.
    AppError error = AppError::error("");
  };
  // The scripted body is valid JSON, but it is cut off in transit, so a 200 status alone must not
  // count as success.
  auto cut = reply(200, R"({"content":"很长的回答"})");
  cut.mode = ScriptedReply::Mode::drop_mid_body;
  // With the body cut off, the insufficient_balance code cannot be used, so the error follows from
  // status 500 and not from the balance.
  auto cut_failure = reply(500, R"({"code":"insufficient_balance","message":"余额不足"})");
  cut_failure.mode = ScriptedReply::Mode::drop_mid_body;
  const AppError network = AppError::llm_provider_error("文本服务网络异常");
  const Case cases[] = {
      {"status 203 counts as success", reply(203, R"({"content":"好"})"), "好"},
      {"empty content is an answer", reply(200, R"({"content":""})"), ""},
      {"content is not trimmed", reply(200, R"({"content":" x\n","usage":1})"), " x\n"},
      {"content missing", reply(200, R"({"text":"x"})"), std::nullopt, network},
      {"content not a string", reply(200, R"({"content":5})"), std::nullopt, network},
      {"body an array", reply(200, R"([{"content":"x"}])"), std::nullopt, network},
      {"body not json", reply(200, "<html>ok</html>"), std::nullopt, network},
      {"400 insufficient balance without message", reply(400, R"({"code":"insufficient_balance"})"),
       std::nullopt, AppError("积分余额不足，请充值后使用", "insufficient_balance")},
      {"html failure page", reply(502, "<html>Bad Gateway</html>"), std::nullopt,
       AppError::llm_provider_error("文本服务暂时不可用，请稍后重试（502）")},
      {"connection closed without reply", dropped(), std::nullopt, network},
      {"answer cut off mid body", cut, std::nullopt, network},
      {"failure cut off mid body maps the status alone", cut_failure, std::nullopt,
       AppError::llm_provider_error("文本服务暂时不可用，请稍后重试（500）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.queue("POST", "/llm/chat", c.scripted);
    if (c.answer) {
      EXPECT_EQ(complete({{"user", "x"}}, {}), *c.answer);
    } else {
      EXPECT_EQ(fields(complete_error({{"user", "x"}}, {}, token_)), fields(c.error));
    }
  }
  // One request for each case shows that chat completions are not retried, not even after a 502 or
  // a dropped connection.
  EXPECT_EQ(cloud_.requests("POST", "/llm/chat").size(), std::size(cases));
}

TEST_F(CloudLlm, TimeOutIsANetworkFailure) {
  // The client gives up after 200 ms while the reply is held for 5 s, so the scripted answer
  // cannot arrive in time.
  settings().llm.completion_timeout = 200ms;
  auto slow = reply(200, R"({"content":"迟到"})");
  slow.delay = 5s;
  cloud_.queue("POST", "/llm/chat", slow);
  EXPECT_EQ(fields(complete_error({{"user", "x"}}, {}, token_)),
            fields(AppError::llm_provider_error("文本服务网络异常")));
}

TEST_F(CloudLlm, BillingSequences) {
  struct Case {
    std::string_view name;
    std::vector<ScriptedReply> replies;
    std::optional<AppError> error;
    std::size_t attempts;
  };
  const AppError network = AppError::llm_provider_error("分镜积分结算网络异常，请稍后重试");
  // A 503 or a dropped connection earns one second attempt, and the outcome of that attempt
  // decides: 503 then drop is a network error, drop then 500 reports the 500. The 404 and 402
  // replies are final at once.
  const Case cases[] = {
      {"503 then 200", {reply(503), reply(200)}, std::nullopt, 2},
      {"503 then 502 maps the 502",
       {reply(503), reply(502)},
       AppError::llm_provider_error("分镜积分结算暂时不可用（502）"),
       2},
      {"404 maps at once",
       {reply(404, R"({"code":"not_found","message":"分镜请求不存在"})")},
       AppError::llm_provider_error("分镜请求不存在"),
       1},
      {"402 balance maps at once",
       {reply(402, R"({"code":"insufficient_balance"})")},
       AppError("积分余额不足，请充值后使用", "insufficient_balance"),
       1},
      {"drop then 200", {dropped(), reply(204, "")}, std::nullopt, 2},
      {"drop then drop", {dropped(), dropped()}, network, 2},
      {"503 then drop", {reply(503), dropped()}, network, 2},
      {"drop then 500 maps the 500",
       {dropped(), reply(500, "")},
       AppError::llm_provider_error("分镜积分结算暂时不可用（500）"),
       2},
  };
  const Uuid request_id = Uuid::random_v4();
  const std::string path = "/llm/storyboard/" + request_id.hyphenated() + "/charge";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases post to the same path, so without this the counts would add up: the second case
    // would see four requests instead of two.
    cloud_.clear_requests();
    // Each case queues exactly as many replies as it expects attempts, so none is left over for
    // the next case.
    for (const auto& r : c.replies)
      cloud_.queue("POST", path, r);
    std::optional<AppError> error;
    try {
      storyboard_billing(request_id, token_, BillingAction::charge);
    } catch (const AppError& e) {
      error = e;
    }
    EXPECT_EQ(fields(error), fields(c.error));
    const auto sent = cloud_.requests("POST", path);
    // Fatal on a mismatch, because sent[0] is read next.
    ASSERT_EQ(sent.size(), c.attempts);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token_);
    EXPECT_TRUE(sent[0].body.empty());
  }
}

TEST_F(CloudLlm, BillingAttemptTimeOutCountsAsNoReply) {
  // The limit applies to a single attempt: the first is abandoned after 200 ms, the second gets
  // its 200 reply, and the call returns normally with two requests recorded.
  settings().llm.billing_attempt_timeout = 200ms;
  const Uuid request_id = Uuid::random_v4();
  const std::string path = "/llm/storyboard/" + request_id.hyphenated() + "/finish";
  auto slow = reply(200);
  slow.delay = 5s;
  cloud_.queue("POST", path, slow);
  cloud_.queue("POST", path, reply(200));
  EXPECT_NO_THROW(storyboard_billing(request_id, token_, BillingAction::finish));
  EXPECT_EQ(cloud_.requests("POST", path).size(), 2u);
}

TEST_F(CloudLlm, SettlementAgainstTheLedger) {
  const Uuid request_id = Uuid::random_v4();
  const LlmParams params{.storyboard = providers::StoryboardIds{request_id, Uuid::random_v4()}};
  // This completion has to run first, because it makes request_id known to the simulated server.
  // Settling an id that was never used in a completion is refused, as the end of the test shows.
  const auto acts =
      storyboard::extract_acts_json(complete(storyboard::split_messages("video", kScript), params));
  ASSERT_EQ(acts.size(), 2u);

  auto settle = [&](BillingAction action) -> std::optional<AppError> {
    try {
      storyboard_billing(request_id, token_, action);
    } catch (const AppError& e) {
      return e;
    }
    return std::nullopt;
  };
  // Charge and finish can each be repeated without an error. Once finished, the request can no
  // longer be voided.
  EXPECT_EQ(fields(settle(BillingAction::charge)), std::nullopt);
  EXPECT_EQ(fields(settle(BillingAction::charge)), std::nullopt);
  EXPECT_EQ(fields(settle(BillingAction::finish)), std::nullopt);
  EXPECT_EQ(fields(settle(BillingAction::finish)), std::nullopt);
  EXPECT_EQ(fields(settle(BillingAction::void_charge)),
            fields(AppError::llm_provider_error("分镜积分已结算，不能重复操作")));
  // A single recorded request shows that the refused void was not tried again.
  EXPECT_EQ(cloud_.requests("POST", "/llm/storyboard/" + request_id.hyphenated() + "/void").size(),
            1u);

  auto unknown = Uuid::random_v4();
  try {
    storyboard_billing(unknown, token_, BillingAction::void_charge);
    ADD_FAILURE() << "unknown request settled";
  } catch (const AppError& e) {
    EXPECT_EQ(fields(e), fields(AppError::llm_provider_error("分镜请求不存在")));
  }
}

TEST_F(CloudLlm, ProviderImplChoosesByToken) {
  // The choice depends on emptiness alone: no token and an empty one select the offline provider,
  // while a single space already selects the cloud.
  EXPECT_FALSE(storyboard::LlmProviderImpl::for_token(std::nullopt).is_cloud());
  EXPECT_FALSE(storyboard::LlmProviderImpl::for_token("").is_cloud());
  EXPECT_TRUE(storyboard::LlmProviderImpl::for_token(" ").is_cloud());

  auto offline = storyboard::LlmProviderImpl::for_token("");
  // The size is in bytes and tied to kScript and the offline provider's output, so a change to
  // either needs a new number.
  EXPECT_EQ(offline.complete(storyboard::split_messages("comic", kScript), {}, "").size(), 354u);
  EXPECT_TRUE(cloud_.requests().empty());

  auto online = storyboard::LlmProviderImpl::for_token(token_);
  // Goes through the simulated server this time. The second act must carry the script's second
  // paragraph unchanged.
  const auto acts = storyboard::extract_comic_acts(
      online.complete(storyboard::split_messages("comic", kScript), {}, token_));
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[1].content, "雨夜的巷口，小小的阿林被推倒在泥水里！他攥紧拳头。");
}

}  // namespace
}  // namespace kivo::cloud_llm
