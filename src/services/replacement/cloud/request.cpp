/*
 * Sends one replacement request to the cloud and sorts the result into a started task or an
 * AppError. The main distinction is whether the cloud may have taken the request: if so, the error
 * carries replacement_submit_unknown, and the same request id can be asked about again. Data flows
 * from ReplacementRequest through the HTTP request and the exchange to started_from, which makes
 * that decision.
 */
#include "services/replacement/cloud/request.hpp"

#include "providers/cloud_errors.hpp"
#include "support/cloud_base.hpp"
#include "support/error.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

constexpr long kFirstFailedStatus = 400;

AppError outcome_unknown(std::string message) {
  return AppError(std::move(message), error_code::replacement_submit_unknown);
}

std::optional<Started> read_started(std::string_view body) {
  // Both fields must be strings and the id must parse as a UUID. Anything else gives no value,
  // which started_from reports as an unknown outcome and not as a refusal.
  const std::optional<json> answer = parse_json_strict(body);
  if (!answer || !answer->is_object())
    return std::nullopt;
  const auto id = answer->find("id");
  const auto status = answer->find("status");
  if (id == answer->end() || !id->is_string() || status == answer->end() || !status->is_string())
    return std::nullopt;
  Started started{id->get<std::string>(), status->get<std::string>()};
  if (!Uuid::parse(started.id))
    return std::nullopt;
  return started;
}

}  // namespace

ojson Started::to_json() const {
  return ojson{{"id", id}, {"status", status}};
}

http::Request replacement_http_request(ReplacementRequest request) {
  http::Request out;
  out.method = "POST";
  // The query values are digits, hex digits and hyphens, so they need no escaping. The request is
  // taken by value because its token, video and texts are moved out below.
  out.url = config::cloud_api_base() +
            "/videos/replacement?client_request_id=" + request.request_id.hyphenated() +
            "&duration=" + std::to_string(request.duration) +
            "&expected_price=" + std::to_string(request.expected_price);
  out.bearer = std::move(request.token);
  out.timeout = settings().replacement.submission_timeout;
  out.multipart.push_back({"video", std::move(request.video), "video.mp4", "video/mp4"});
  // One part per URL, in list order. The order must hold, because the role cues name a person's
  // image by its 1-based place.
  for (std::string& url : request.image_urls)
    out.multipart.push_back({"image_url", std::move(url), std::nullopt, std::nullopt});
  if (request.role_cues)
    out.multipart.push_back(
        {"role_cues", std::move(*request.role_cues), std::nullopt, std::nullopt});
  return out;
}

std::string_view failure_code(long status, std::string_view body) {
  if (status == 409)
    return error_code::replacement_conflict;
  if (status == 413)
    return error_code::invalid_replacement_media;
  // Must stand before the range test, which would otherwise claim this 503 too. A 503 without the
  // text counts as unknown, while 505 or 429 falls through to the provider error.
  if (status == 503 && body.contains("replacement_unavailable"))
    return error_code::replacement_unavailable;
  if (status >= 500 && status <= 504)
    return error_code::replacement_submit_unknown;
  return error_code::video_provider_error;
}

Started started_from(const std::expected<http::Response, http::Failure>& exchange) {
  if (!exchange) {
    // A request that could not be built never left the machine, so this is a plain failure. For
    // the other kinds the cloud may already have acted.
    if (exchange.error().kind == http::FailureKind::not_built)
      throw AppError("无法连接视频服务", error_code::video_provider_error);
    if (exchange.error().kind == http::FailureKind::body_failed)
      throw outcome_unknown("未能确认是否提交成功，请重试");
    throw outcome_unknown("未能确认是否提交成功，请点重试查询同一次请求");
  }
  const std::string body = text::replace_invalid_utf8(exchange->body);
  // Redirect statuses also count as success here and must carry a readable task. If they don't,
  // the outcome is unknown.
  if (exchange->status < kFirstFailedStatus) {
    if (auto started = read_started(body))
      return std::move(*started);
    throw outcome_unknown("未能确认是否提交成功，请重试");
  }
  throw cloud::map_cloud_error(static_cast<std::uint16_t>(exchange->status), body,
                               "视频换人提交失败，请稍后重试",
                               failure_code(exchange->status, body));
}

Started send_replacement(ReplacementRequest request) {
  return started_from(http::send(replacement_http_request(std::move(request))));
}

}  // namespace kivo::replacement
