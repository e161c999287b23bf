#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_loop.hpp"
#include "services/workspace/asset_read.hpp"
#include "state/app_state.hpp"
#include "support/http_request_head.hpp"

namespace kivo::platform {

// Serves the workspace's MP4 files to the pages' video player, which cannot play from a custom
// scheme. Bound to 127.0.0.1 on a free port; every path starts with a secret made for this run;
// the Host header must name this server; CORS admits only the app's origin; nothing is logged.
// Other local programs can reach the port, so connections are bounded and their request heads
// timed (see HttpLoop); only answers from the workspace keep a connection open.
class MediaServer {
 public:
  using Options = HttpLoopOptions;

  MediaServer(const state::AppState& state, std::string app_origin, Options options = {});

  // "http://127.0.0.1:PORT/SECRET": the pages put "/" and the asset path after it.
  std::string base() const;
  // "http://127.0.0.1:PORT", for the pages' content policy.
  std::string origin() const;

  struct Answer {
    int status = 404;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The served file, whose bytes follow the head (not for HEAD).
    std::optional<workspace::AssetFile> file;
  };
  // One request's answer.
  Answer answer(const http::RequestHead& request) const;

 private:
  WireAnswer on_request(const std::expected<http::RequestHead, http::HeadError>& request) const;
  std::string host() const;

  const state::AppState& state_;
  std::string app_origin_;
  std::string secret_;
  // Last, so that it stops before the members it answers with go.
  HttpLoop loop_;
};

}  // namespace kivo::platform
