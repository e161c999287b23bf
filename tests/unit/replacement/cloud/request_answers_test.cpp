/*
 * Checks how the answer to a replacement submission is read: failure_code maps a status and body
 * to an error code, and started_from returns the task or raises an AppError. The main distinction
 * is whether the task may already exist in the cloud. Where that is uncertain the code is
 * replacement_submit_unknown, and the message tells the user to retry.
 */
#include <gtest/gtest.h>

#include "services/replacement/cloud/request.hpp"
#include "testkit/expect_app_error.hpp"

namespace kivo::replacement {
namespace {

using testkit::expect_app_error;

http::Response reply(long status, std::string body) {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TEST(ReplacementAnswer, StatusMap) {
  struct Case {
    long status;
    std::string_view body;
    std::string_view code;
  };
  // 503 counts as a clear refusal when the body carries replacement_unavailable; without it the
  // outcome is unknown, and the same body under 500 doesn't help. The unknown group isn't the
  // whole 5xx range: 505 is an ordinary provider error, like 400, 404 and 499.
  const Case cases[] = {
      {409, "", "replacement_conflict"},
      {413, "", "invalid_replacement_media"},
      {503, R"({"code":"replacement_unavailable"})", "replacement_unavailable"},
      {503, "busy", "replacement_submit_unknown"},
      {500, R"({"code":"replacement_unavailable"})", "replacement_submit_unknown"},
      {502, "", "replacement_submit_unknown"},
      {504, "", "replacement_submit_unknown"},
      {505, "", "video_provider_error"},
      {400, "", "video_provider_error"},
      {404, "", "video_provider_error"},
      {499, "", "video_provider_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(failure_code(c.status, c.body), c.code);
  }
}

TEST(ReplacementAnswer, Replies) {
  const std::string task = "2f1d5b1e-8d0a-4a57-9a3c-5b2e7d9c1f00";
  // Extra keys such as "x" are ignored, and the status is free text.
  EXPECT_EQ(started_from(reply(200, R"({"id":")" + task + R"(","status":"queued","x":1})")),
            (Started{task, "queued"}));
  // A UUID without hyphens and in capitals is also accepted, and it is returned as received, not
  // rewritten to the usual form.
  const std::string simple = "2F1D5B1E8D0A4A579A3C5B2E7D9C1F00";
  EXPECT_EQ(started_from(reply(201, R"({"id":")" + simple + R"(","status":"排队中"})")),
            (Started{simple, "排队中"}));

  // The exchange holds either a reply or a transport failure, so both kinds of trouble go through
  // the same call.
  struct Refusal {
    std::string_view name;
    std::expected<http::Response, http::Failure> exchange;
    std::string message, code;
  };
  const std::string unknown_retry = "未能确认是否提交成功，请重试";
  // A request that was not built cannot have been submitted, so it gets the plain provider error.
  // From then on, silence, a timeout, a truncated body, a redirect or a success reply without a
  // valid id and status leaves the outcome open. For other replies the cloud's message is
  // preferred, yet 409 keeps replacement_conflict even though the body says price_changed. Known
  // codes such as unauthorized do replace the one chosen by status.
  const Refusal refusals[] = {
      {"request not built",
       std::unexpected(http::Failure{http::FailureKind::not_built, false, std::nullopt, {}}),
       "无法连接视频服务", "video_provider_error"},
      {"no reply",
       std::unexpected(http::Failure{http::FailureKind::no_response, false, std::nullopt, {}}),
       "未能确认是否提交成功，请点重试查询同一次请求", "replacement_submit_unknown"},
      {"timed out",
       std::unexpected(http::Failure{http::FailureKind::no_response, true, std::nullopt, {}}),
       "未能确认是否提交成功，请点重试查询同一次请求", "replacement_submit_unknown"},
      {"body cut off",
       std::unexpected(http::Failure{http::FailureKind::body_failed, false, 200, {}}),
       unknown_retry, "replacement_submit_unknown"},
      {"id not a UUID", reply(200, R"({"id":"task-1","status":"queued"})"), unknown_retry,
       "replacement_submit_unknown"},
      {"status missing", reply(200, R"({"id":")" + task + R"("})"), unknown_retry,
       "replacement_submit_unknown"},
      {"status not text", reply(200, R"({"id":")" + task + R"(","status":1})"), unknown_retry,
       "replacement_submit_unknown"},
      {"a repeated key", reply(200, R"({"id":")" + task + R"(","id":"x","status":"q"})"),
       unknown_retry, "replacement_submit_unknown"},
      {"not JSON", reply(200, "ok"), unknown_retry, "replacement_submit_unknown"},
      {"a redirect", reply(302, ""), unknown_retry, "replacement_submit_unknown"},
      {"the cloud's own words", reply(409, R"({"code":"price_changed","message":"报价已更新"})"),
       "报价已更新", "replacement_conflict"},
      {"expired login", reply(401, R"({"code":"unauthorized"})"), "登录已过期，请重新登录",
       "invalid_token"},
      {"balance", reply(402, R"({"code":"insufficient_balance"})"), "积分余额不足，请充值后使用",
       "insufficient_balance"},
      {"unavailable", reply(503, R"({"code":"replacement_unavailable","message":"换人服务繁忙"})"),
       "换人服务繁忙", "replacement_unavailable"},
      {"fallback with the status", reply(504, "<html>gateway</html>"),
       "视频换人提交失败，请稍后重试（504）", "replacement_submit_unknown"},
      {"too large", reply(413, ""), "视频换人提交失败，请稍后重试（413）",
       "invalid_replacement_media"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // The lambda defers the call so the helper can catch the error and compare its exact message
    // and code.
    expect_app_error([&] { started_from(r.exchange); }, r.message, r.code);
  }
}

}  // namespace
}  // namespace kivo::replacement
