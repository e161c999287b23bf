/*
 * Talks to the cloud text service in two ways: complete() asks for an answer, and
 * storyboard_billing() settles what a storyboard answer costs. Both are tied together by the
 * storyboard's request id, which goes into the completion body and later into the path of the
 * billing call. Error replies go through map_cloud_error; transport failures and unusable answers
 * become fixed sentences, while for completions the details go to the log.
 */
#include "providers/cloud_llm.hpp"

#include <algorithm>

#include "providers/cloud_errors.hpp"
#include "support/cloud_base.hpp"
#include "support/http_client.hpp"
#include "support/json_bounded.hpp"
#include "support/log.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::cloud_llm {
namespace {

constexpr double kDefaultTemperature = 0.6;
constexpr std::size_t kLoggedBodyScalars = 600;
constexpr int kBillingAttempts = 2;

constexpr std::string_view kCompletionFallback = "文本服务暂时不可用，请稍后重试";
constexpr std::string_view kCompletionNetworkError = "文本服务网络异常";
constexpr std::string_view kBillingFallback = "分镜积分结算暂时不可用";
constexpr std::string_view kBillingNetworkError = "分镜积分结算网络异常，请稍后重试";
constexpr std::string_view kProviderCode = error_code::llm_provider_error;

AppError completion_network_error() {
  return AppError::llm_provider_error(std::string(kCompletionNetworkError));
}

std::string_view action_path(BillingAction action) {
  switch (action) {
    case BillingAction::charge:
      return "charge";
    case BillingAction::finish:
      return "finish";
    case BillingAction::void_charge:
      return "void";
  }
  // Reached only by a value outside the enum; the function must still return something.
  return "void";
}

json completion_body(const std::vector<providers::Message>& messages,
                     const providers::LlmParams& params) {
  json body;
  // Set explicitly so that an empty message list is sent as [] and not left out.
  body["messages"] = json::array();
  for (const auto& message : messages)
    body["messages"].push_back({{"role", message.role}, {"content", message.content}});
  body["temperature"] = params.temperature.value_or(kDefaultTemperature);
  body["response_format"] =
      params.response_format == providers::ResponseFormat::text ? "text" : "json_object";
  // The same ids that choose the storyboard path in complete() are sent here; a chat request
  // carries neither.
  if (params.storyboard) {
    body["request_id"] = params.storyboard->request_id.hyphenated();
    body["project_id"] = params.storyboard->project_id.hyphenated();
  }
  return body;
}

// Clamped before narrowing, as a plain cast would wrap a value above 65535 into another status.
std::uint16_t status_of(long status) {
  return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
}

}  // namespace

std::string CloudLlmProvider::complete(const std::vector<providers::Message>& messages,
                                       const providers::LlmParams& params, std::string_view token) {
  // Refused before any request is built, so a signed-out user gets a prompt to log in instead of a
  // server error.
  if (token.empty())
    throw AppError("请先登录后使用智能分镜", error_code::model_not_configured);

  const std::string kind = params.storyboard ? "storyboard" : "chat";
  http::Request request = http::Request::post_json(config::cloud_api_base() + "/llm/" + kind,
                                                   completion_body(messages, params));
  request.bearer = std::string(token);
  request.timeout = settings().llm.completion_timeout;

  auto reply = http::send(request);
  // A failed status whose body broke off is still a failed status.
  if (const std::optional<long> status = http::received_status(reply); status && *status >= 400) {
    const std::string_view body = http::received_body(reply);
    // Logged bodies are cut to 600 scalars, so a long answer cannot flood the log; the error below
    // still gets the whole body.
    log::core().warn("LLM 云端返回 {}: {}", *status, text::take_scalars(body, kLoggedBodyScalars));
    throw cloud::map_cloud_error(status_of(*status), body, kCompletionFallback, kProviderCode);
  }
  // Covers a missing reply as well as a body that broke off under a status below 400.
  if (!reply) {
    log::core().warn("LLM 请求失败(传输层): {}", reply.error().detail);
    throw completion_network_error();
  }

  std::optional<json> answer = parse_json_bounded(reply->body);
  if (!answer) {
    log::core().warn("LLM 响应体反序列化失败: {}",
                     text::take_scalars(reply->body, kLoggedBodyScalars));
    throw completion_network_error();
  }
  // find() on a JSON value needs an object here; an array or a bare string goes on to the log line
  // below. An empty "content" string is returned as it is.
  if (answer->is_object()) {
    if (auto content = answer->find("content"); content != answer->end() && content->is_string())
      return content->get<std::string>();
  }
  log::core().warn("LLM 响应缺 content 字段,原始结构: {}",
                   text::take_scalars(dump_json(*answer), kLoggedBodyScalars));
  throw completion_network_error();
}

void storyboard_billing(const Uuid& request_id, std::string_view token, BillingAction action) {
  // The request has no body: the id and the action in the path say everything.
  http::Request request;
  request.method = "POST";
  request.url = config::cloud_api_base() + "/llm/storyboard/" + request_id.hyphenated() + "/" +
                std::string(action_path(action));
  request.bearer = std::string(token);
  request.timeout = settings().llm.billing_attempt_timeout;

  // Both attempts send the same request, so the second repeats the same action for the same id.
  for (int attempt = 1; attempt <= kBillingAttempts; ++attempt) {
    const auto reply = http::send(request);
    const std::optional<long> status = http::received_status(reply);
    // After the last attempt this leaves the loop and reaches the throw at the end.
    if (!status)
      continue;
    if (*status >= 200 && *status <= 299)
      return;
    // A 503 on the first attempt is tried again; on the second it is thrown below. A 4xx is thrown
    // at once, since repeating the request would not change it.
    if (*status >= 500 && *status <= 599 && attempt < kBillingAttempts)
      continue;
    throw cloud::map_cloud_error(status_of(*status), http::received_body(reply), kBillingFallback,
                                 kProviderCode);
  }
  // The last attempt got no reply: whatever the first one said, the outcome is unknown.
  throw AppError::llm_provider_error(std::string(kBillingNetworkError));
}

}  // namespace kivo::cloud_llm
