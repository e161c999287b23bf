#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/video_voice_reference.hpp"
#include "runtime/fifo_mutex.hpp"
#include "support/http_client.hpp"

namespace kivo::video {

// A reply of the video service. When the body broke off after the status, only the status is
// known.
struct VideoReply {
  http::Response response;
  bool body_complete = true;

  long status() const { return response.status; }
  // The body, empty when it broke off.
  std::string_view text() const { return body_complete ? response.body : std::string_view(); }
};

// The login of one video job or one download. Every request of the work goes through it, so a
// refused login is renewed once and the renewed token serves all of them. The renewed token is
// kept here only.
class VideoSession {
 public:
  // An absent or empty refresh token means a 401 is answered like any other status.
  explicit VideoSession(std::optional<std::string> refresh_token);

  // Sends the request (built without authorization) with the latest token, renewing it once on
  // 401. Any status is a reply; throws AppError when nothing came back or the renewal failed.
  VideoReply send(const std::string& access_token, const http::Request& request);

 private:
  std::string renew(const std::string& access_token);

  std::optional<std::string> refresh_token_;
  runtime::FifoMutex lock_;
  // Guarded by lock_.
  std::optional<std::string> renewed_;
};

// What one submission carries.
struct VideoSubmitReq {
  std::string prompt;
  std::vector<std::string> reference_images;
  std::vector<VideoVoiceReference> voice_refs;
  std::string model;
  std::string resolution;
  std::string ratio;
  std::uint64_t duration = 15;
  bool generate_audio = true;
  std::optional<std::string> project_id;
};

// The answer of a submission.
struct Started {
  std::string id;
  std::string status;
};

// A task as one poll saw it.
struct CloudTaskState {
  std::string status;
  std::optional<std::string> error;
};

// The submit body: ten members in key order.
json submit_body(const VideoSubmitReq& req, const std::string& client_request_id);

// A poll answer for this task. Throws AppError when unreadable or for another task.
CloudTaskState parse_cloud_task(std::string_view task_id, std::string_view body);

// The cloud video client of one job, shared by its group tasks.
class VideoCloudImpl {
 public:
  explicit VideoCloudImpl(std::optional<std::string> refresh_token)
      : session_(std::move(refresh_token)) {}

  Started submit(const std::string& access_token, const VideoSubmitReq& req);
  CloudTaskState poll(const std::string& access_token, std::string_view task_id);
  // The body bytes exactly as sent for the task.
  std::string fetch_file(const std::string& access_token, std::string_view task_id);

 private:
  VideoSession session_;
};

}  // namespace kivo::video
