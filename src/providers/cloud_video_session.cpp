/*
 * Sends the requests of one job with a bearer token and, when a reply is 401, gets a new token and
 * sends the same request a second time. The lock covers reading and replacing the shared token but
 * not the requests themselves, so requests can overlap while renewals run one at a time. A second
 * 401 is handed back as the reply.
 */
#include "providers/cloud_video.hpp"

#include "providers/cloud_errors.hpp"
#include "support/cloud_base.hpp"
#include "support/error.hpp"
#include "support/token_subject.hpp"

namespace kivo::video {
namespace {

using namespace std::chrono_literals;

constexpr auto kRenewalTimeout = 15s;
constexpr std::string_view kNetworkMessage = "视频服务网络异常";
constexpr std::string_view kProviderCode = error_code::video_provider_error;

// Works on a copy, so the caller's request can go out again with another token. No status at all
// throws; a status without a full body becomes an incomplete reply.
VideoReply send_with(const http::Request& request, const std::string& token) {
  http::Request sent = request;
  sent.bearer = token;
  auto reply = http::send(sent);
  const std::optional<long> status = http::received_status(reply);
  if (!status)
    throw AppError::video_provider_error(std::string(kNetworkMessage));
  if (!reply)
    return {http::Response{*status, {}, {}}, false};
  return {std::move(*reply), true};
}

}  // namespace

VideoSession::VideoSession(std::optional<std::string> refresh_token)
    : refresh_token_(std::move(refresh_token)) {}

VideoReply VideoSession::send(const std::string& access_token, const http::Request& request) {
  std::string token;
  {
    const auto guard = lock_.acquire();
    token = renewed_.value_or(access_token);
  }
  VideoReply reply = send_with(request, token);
  if (!refresh_token_ || refresh_token_->empty() || reply.status() != 401)
    return reply;

  std::string fresh;
  {
    // Requests refused together queue here: the first renews, the others find a token unlike the
    // one they sent. If renew throws, renewed_ is unchanged and the next in line tries again.
    const auto guard = lock_.acquire();
    // Another request of the job renewed while this one was out: its token serves here too.
    if (renewed_ && *renewed_ != token)
      fresh = *renewed_;
    else
      fresh = renewed_.emplace(renew(access_token));
  }
  return send_with(request, fresh);
}

std::string VideoSession::renew(const std::string& access_token) {
  auto request = http::Request::post_json(config::cloud_api_base() + "/auth/refresh",
                                          json{{"refresh_token", *refresh_token_}});
  request.timeout = kRenewalTimeout;
  auto reply = http::send(request);
  const std::optional<long> status = http::received_status(reply);
  if (!status)
    throw AppError::video_provider_error(std::string(kNetworkMessage));
  if (*status == 401)
    throw AppError("登录已失效，请重新登录", error_code::invalid_token);
  if (*status >= 400)
    throw cloud::map_cloud_error(static_cast<std::uint16_t>(*status), http::received_body(reply),
                                 "暂时无法续期登录", kProviderCode);

  const auto body = reply ? parse_json(reply->body) : std::nullopt;
  if (!body || !body->is_object() || !body->contains("access_token") ||
      !(*body)["access_token"].is_string())
    throw AppError::video_provider_error("登录续期响应异常");
  std::string renewed = (*body)["access_token"].get<std::string>();

  // The new token must yield the same subject as the job's first one, so a job cannot go on under
  // another account.
  const auto renewed_user = token_subject(renewed);
  const auto started_user = token_subject(access_token);
  if (!renewed_user || !started_user || *renewed_user != *started_user)
    throw AppError("视频任务登录账号不一致，请重新登录", error_code::invalid_token);
  return renewed;
}

}  // namespace kivo::video
