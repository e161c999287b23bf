#include "mirevale-sim/http_wire.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kivo::sim::wire {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;
constexpr int kIdleTimeoutMs = 60'000;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim_ows(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return &value;
    }
  }
  return nullptr;
}

// Appends what the socket has to `buffer`; false on end of stream, error, stop or idle time-out.
bool read_more(int fd, int stop_fd, std::string& buffer) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, kIdleTimeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) {
      return false;
    }
    char chunk[16 * 1024];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

bool parse_head(std::string_view text, IncomingRequest& request) {
  auto line_end = text.find("\r\n");
  const auto request_line = text.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space ||
      !request_line.substr(last_space + 1).starts_with("HTTP/1.")) {
    return false;
  }
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  if (request.method.empty() || !request.target.starts_with('/')) {
    return false;
  }
  while (line_end != std::string_view::npos && line_end + 2 < text.size()) {
    const auto start = line_end + 2;
    line_end = text.find("\r\n", start);
    const auto line = text.substr(start, line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return false;
    }
    request.headers.emplace_back(std::string{line.substr(0, colon)},
                                 std::string{trim_ows(line.substr(colon + 1))});
  }
  return true;
}

std::string_view reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

}  // namespace

std::expected<IncomingRequest, ReadError> read_request(int fd, int stop_fd) {
  std::string buffer;
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes) {
      return std::unexpected(ReadError::too_large);
    }
    if (!read_more(fd, stop_fd, buffer)) {
      return std::unexpected(ReadError::closed);
    }
  }
  IncomingRequest request;
  if (!parse_head(std::string_view{buffer}.substr(0, head_end), request)) {
    return std::unexpected(ReadError::malformed);
  }
  if (find_header(request.headers, "Transfer-Encoding") != nullptr) {
    return std::unexpected(ReadError::unsupported);
  }
  std::size_t length = 0;
  if (const auto* text = find_header(request.headers, "Content-Length")) {
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (ec != std::errc{} || end != text->data() + text->size()) {
      return std::unexpected(ReadError::malformed);
    }
    if (length > kMaxBodyBytes) {
      return std::unexpected(ReadError::too_large);
    }
  }
  if (const auto* expect = find_header(request.headers, "Expect");
      expect != nullptr && iequals(*expect, "100-continue") && length > 0) {
    if (!write_all(fd, head(100, {}))) {
      return std::unexpected(ReadError::closed);
    }
  }
  request.body = buffer.substr(head_end + 4);
  while (request.body.size() < length) {
    if (!read_more(fd, stop_fd, request.body)) {
      return std::unexpected(ReadError::closed);
    }
  }
  request.body.resize(length);
  return request;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string head(int status, const HeaderList& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason(status)};
  text += "\r\n";
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  return text;
}

}  // namespace kivo::sim::wire
