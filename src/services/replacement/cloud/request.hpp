#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"

// The cloud replacement request: one multipart POST, sent once, and what its answer means.
namespace kivo::replacement {

// The cloud task the request started, as the cloud answered it.
struct Started {
  std::string id;  // reads as a UUID; kept as received
  std::string status;

  ojson to_json() const;  // {"id","status"}
  bool operator==(const Started&) const = default;
};

struct ReplacementRequest {
  Uuid request_id;
  std::uint32_t duration = 0;
  std::uint32_t expected_price = 0;
  std::string token;
  std::string video;  // the reference clip's bytes
  std::vector<std::string> image_urls;
  std::optional<std::string> role_cues;  // with two or more people
};

// POST {cloud base}/videos/replacement with the request id, seconds and price in the query; the
// video moves into the body.
http::Request replacement_http_request(ReplacementRequest request);

// The code of a failed reply by its status: 409, 413, 503 naming "replacement_unavailable",
// other 500 to 504 (the outcome is unknown), anything else.
std::string_view failure_code(long status, std::string_view body);

// The answer of the exchange: the Started of a success reply, else the AppError the page sees.
Started started_from(const std::expected<http::Response, http::Failure>& exchange);

// Sends the request once (no retry) and answers as started_from does.
Started send_replacement(ReplacementRequest request);

}  // namespace kivo::replacement
