#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http_request.hpp"
#include "state/app_state.hpp"

namespace kivo::platform {

// Serves the workspace's MP4 files to the pages' video player, which cannot play from a custom
// scheme. Bound to 127.0.0.1 on a free port; every path starts with a secret made for this run;
// the Host header must name this server; CORS admits only the app's origin; nothing is logged.
class MediaServer {
 public:
  MediaServer(const state::AppState& state, std::string app_origin);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET": the pages put "/" and the asset path after it.
  std::string base() const;
  // "http://127.0.0.1:PORT", for the pages' content policy.
  std::string origin() const;

  struct Answer {
    int status = 404;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  // One request's answer; the body is left empty for HEAD.
  Answer answer(const HttpRequest& request) const;

 private:
  struct Listener;
  const state::AppState& state_;
  std::string app_origin_;
  std::string secret_;
  std::string host_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace kivo::platform
