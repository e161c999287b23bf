#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::platform {

// The head of one HTTP/1.1 request as the media server reads it.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  bool keeps_alive() const;
};

// Parses the request line and header lines (CRLF separated, without the blank line that ends
// them); none when they are malformed.
std::optional<HttpRequest> parse_http_request(std::string_view head);

}  // namespace kivo::platform
