/*
 * Submits video jobs to the cloud, polls them and fetches the finished file. submit() yields the
 * task id that poll() and fetch_file() then put into the path, and each exchange goes through
 * session_ with the caller's access token. Replies that name a task are compared with the id asked
 * for, so one task's state or file is not taken for another's. Failed statuses go through
 * map_cloud_error, and unreadable answers become a provider error.
 */
#include "providers/cloud_video.hpp"

#include <cctype>

#include "providers/cloud_errors.hpp"
#include "support/cloud_base.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"

namespace kivo::video {
namespace {

using namespace std::chrono_literals;

constexpr auto kSubmitTimeout = 60s;
constexpr auto kPollTimeout = 60s;
constexpr auto kDownloadTimeout = 300s;
constexpr std::string_view kProviderCode = error_code::video_provider_error;
constexpr std::string_view kUnavailableMessage = "视频服务暂时不可用，请稍后重试";
constexpr std::string_view kBadAnswerMessage = "视频服务响应格式错误";

AppError mapped(const VideoReply& reply, std::string_view fallback) {
  return cloud::map_cloud_error(static_cast<std::uint16_t>(reply.status()), reply.text(), fallback,
                                kProviderCode);
}

std::optional<std::string> text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// The id is the service's (or the pages') text: escaped, so it names one path segment only.
std::string task_url(std::string_view task_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = config::cloud_api_base() + "/videos/task/";
  for (const char c : task_id) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    const auto byte = static_cast<unsigned char>(c);
    // These are the characters a URL segment may carry unescaped; everything else is written as a
    // percent sign and two hex digits.
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      // The high four bits come first: "/" is 0x2F and becomes "%2F", so "a/b" stays one segment
      // as "a%2Fb".
      url += kHex[byte >> 4];
      url += kHex[byte & 0xf];
    }
  }
  return url;
}

// Printable ASCII or tabs only, so a header cannot smuggle another id past the comparison.
bool names_task(std::string_view value, std::string_view task_id) {
  for (const char c : value)
    if (c != '\t' && (c < ' ' || c > '~'))
      return false;
  return value == task_id;
}

}  // namespace

// The client request id is passed in and not made here, so the body is the same for every sending
// of one submission.
json submit_body(const VideoSubmitReq& req, const std::string& client_request_id) {
  json voices = json::array();
  for (const auto& voice : req.voice_refs) {
    json item = {{"speaker", voice.speaker}, {"voice_id", voice.voice_id}, {"shot", voice.shot}};
    // Left out when absent, unlike project_id below, which is sent as null.
    if (voice.image_index)
      item["image_index"] = *voice.image_index;
    voices.push_back(std::move(item));
  }
  // An id that is not a UUID is treated like a missing one; a valid one is sent in its hyphenated
  // form.
  const auto project = req.project_id ? Uuid::parse(*req.project_id) : std::nullopt;
  return {{"client_request_id", client_request_id},
          {"duration", req.duration},
          {"generate_audio", req.generate_audio},
          {"mode", req.model},
          {"project_id", project ? json(project->hyphenated()) : json(nullptr)},
          {"prompt", req.prompt},
          {"ratio", req.ratio},
          {"reference_images", req.reference_images},
          {"resolution", req.resolution},
          {"voice_refs", std::move(voices)}};
}

// Throws unless the body is an object with text "id" and "status" and the id is the one asked for.
CloudTaskState parse_cloud_task(std::string_view task_id, std::string_view body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object())
    throw AppError::video_provider_error(std::string(kBadAnswerMessage));
  const auto id = text_member(*parsed, "id");
  const auto status = text_member(*parsed, "status");
  const auto error = parsed->find("error");
  // "error" may be missing, null or text. Any other type, such as a number, makes the answer
  // unreadable instead of being dropped silently.
  const bool error_readable = error == parsed->end() || error->is_null() || error->is_string();
  if (!id || !status || !error_readable)
    throw AppError::video_provider_error(std::string(kBadAnswerMessage));
  if (*id != task_id)
    throw AppError::video_provider_error("视频服务返回的任务编号不一致");
  return {*status, text_member(*parsed, "error")};
}

Started VideoCloudImpl::submit(const std::string& access_token, const VideoSubmitReq& req) {
  // new_id() runs once, before the loop, so a repeated submission carries the same
  // client_request_id and can be recognised as the same job.
  auto request = http::Request::post_json(config::cloud_api_base() + "/videos/generate",
                                          submit_body(req, new_id()));
  request.timeout = kSubmitTimeout;

  std::optional<VideoReply> reply;
  for (int attempt = 1; !reply; ++attempt) {
    try {
      reply = session_.send(access_token, request);
    } catch (const AppError& e) {
      // A provider error gets one second try; an error with another code is passed on at once. A
      // reply with a failed status is not an exception here, so it ends the loop and is not
      // repeated.
      if (attempt == 2 || e.code() != kProviderCode)
        throw;
    }
  }

  // Tested before parsing, so an error body is mapped and not reported as a badly formed answer.
  if (reply->status() >= 400)
    throw mapped(*reply, kUnavailableMessage);
  const auto parsed = parse_json(reply->text());
  const auto id = parsed && parsed->is_object() ? text_member(*parsed, "id") : std::nullopt;
  const auto status = parsed && parsed->is_object() ? text_member(*parsed, "status") : std::nullopt;
  if (!id || !status)
    throw AppError::video_provider_error(std::string(kBadAnswerMessage));
  return {*id, *status};
}

CloudTaskState VideoCloudImpl::poll(const std::string& access_token, std::string_view task_id) {
  auto request = http::Request::get(task_url(task_id));
  request.timeout = kPollTimeout;
  const VideoReply reply = session_.send(access_token, request);
  if (reply.status() >= 400)
    throw mapped(reply, kUnavailableMessage);
  return parse_cloud_task(task_id, reply.text());
}

std::string VideoCloudImpl::fetch_file(const std::string& access_token, std::string_view task_id) {
  auto request = http::Request::get(task_url(task_id) + "/file");
  request.timeout = kDownloadTimeout;
  VideoReply reply = session_.send(access_token, request);
  // Checked before the status, so a reply that names another task is refused as such even if it
  // also failed. A reply without the header goes on to the checks below.
  if (const auto named = reply.response.header("X-Video-Task-Id");
      named && !names_task(*named, task_id))
    throw AppError::video_provider_error("视频下载的任务编号不一致");
  if (reply.status() >= 400)
    throw mapped(reply, "视频下载失败，请稍后重试");
  // A cut-off body can arrive under a success status; returning it would pass a partial video off
  // as the whole file.
  if (!reply.body_complete)
    throw AppError::video_provider_error("视频下载网络异常");
  // Moved because a video can be large and the reply is not used again.
  return std::move(reply.response.body);
}

}  // namespace kivo::video
