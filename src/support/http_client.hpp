#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kivo::http {

struct Header {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as "Authorization: Bearer <token>"; never logged.
  std::optional<std::string> bearer;
  // Either a raw body (with its Content-Type among the headers) or multipart parts.
  std::string body;
  std::vector<MultipartPart> multipart;
  // Total time for the whole exchange, connection to last byte.
  std::chrono::milliseconds timeout{30000};
  // Set from another thread to abort the exchange.
  const std::atomic<bool>* cancel = nullptr;
  // When set, the body goes here piece by piece instead of into Response::body; answering false
  // ends the exchange as a body failure.
  std::function<bool(std::string_view)> body_sink;

  static Request get(std::string url);
  static Request post_json(std::string url, const json& body);
};

struct Response {
  long status = 0;
  std::vector<Header> headers;
  std::string body;

  // Case-insensitive header look-up; the first match.
  std::optional<std::string_view> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

enum class FailureKind {
  not_built,    // the request could not be put together, so nothing was sent
  no_response,  // nothing came back: connection refused, reset or time-out before a status
  body_failed,  // a status arrived but the body could not be read to its end
  cancelled,    // the caller's cancel flag was set
};

struct Failure {
  FailureKind kind;
  bool timed_out = false;      // the total time-out ended the exchange (either of the first two)
  std::optional<long> status;  // set with body_failed
  std::string detail;          // the transport's own words, without any header value
};

// Performs one exchange. Statuses of every kind are a Response; only transport failures fail.
std::expected<Response, Failure> send(const Request& request);

// The status of an exchange, also when its body broke off after it; none when no status came.
std::optional<long> received_status(const std::expected<Response, Failure>& outcome);
// The body when it was read to its end, else empty.
std::string_view received_body(const std::expected<Response, Failure>& outcome);

}  // namespace kivo::http
