/*
 * Turns the text of a request head into an HttpRequest and answers questions about its headers.
 * parse_http_request copies each piece into the request's own strings, so the result outlives the
 * buffer it was parsed from. header() hands out views into those strings, which stay valid only
 * while the request lives unchanged, and keeps_alive() builds on header().
 */
#include "platform/http_request.hpp"

namespace kivo::platform {
namespace {

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_nocase(key, name))
      return value;
  }
  return std::nullopt;
}

bool HttpRequest::keeps_alive() const {
  const auto connection = header("Connection");
  if (version == "HTTP/1.0")
    return connection && equals_nocase(*connection, "keep-alive");
  return !connection || !equals_nocase(*connection, "close");
}

std::optional<HttpRequest> parse_http_request(std::string_view head) {
  HttpRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  // A line with a single space finds the same position twice and is refused. In "GET /a HTTP/1.1"
  // the spaces are at 3 and 6, so the target is the 2 characters from 4.
  if (first_space == std::string_view::npos || first_space == last_space)
    return std::nullopt;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, last_space - first_space - 1);
  request.version = line.substr(last_space + 1);
  if (request.method.empty() || request.target.empty() ||
      (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
    return std::nullopt;
  }
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    // On the last line this finds nothing; the length then reaches past the end, substr stops at
    // the end, and the loop finishes.
    line_end = head.find("\r\n", start);
    const std::string_view field = head.substr(start, line_end - start);
    if (field.empty())
      continue;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        trim_spaces(field.substr(0, colon)).size() != colon) {
      return std::nullopt;
    }
    request.headers.emplace_back(field.substr(0, colon), trim_spaces(field.substr(colon + 1)));
  }
  return request;
}

}  // namespace kivo::platform
