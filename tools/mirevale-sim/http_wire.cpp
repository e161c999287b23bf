/*
 * Reads one HTTP request from a socket and writes reply bytes back. read_request gathers bytes
 * until the head is complete, has it parsed against the limits and then fills the body up to the
 * declared length. Its waits for input go through read_more, which also watches the stop
 * descriptor. The descriptors are not closed here, so that stays with the caller.
 */
#include "mirevale-sim/http_wire.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "support/http_request_head.hpp"
#include "support/text.hpp"

namespace kivo::sim::wire {
namespace {

constexpr http::HeadLimits kLimits{
    .max_head_bytes = 64 * 1024, .max_header_lines = 200, .max_body_bytes = std::uint64_t{1} << 30};
constexpr int kIdleTimeoutMs = 60'000;

// Appends what the socket has to `buffer`; false on end of stream, error, stop or idle time-out.
bool read_more(int fd, int stop_fd, std::string& buffer) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    // The time-out holds for one wait, not for the whole request, and an interrupted wait starts
    // over in full.
    const int ready = ::poll(fds, 2, kIdleTimeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // A stop wins even when request bytes are ready too. A hang-up or error on the socket goes on
    // to recv, which reports it.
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

ReadError read_error(http::HeadError error) {
  switch (error) {
    case http::HeadError::malformed:
      return ReadError::malformed;
    case http::HeadError::too_large:
      return ReadError::too_large;
    case http::HeadError::unsupported:
      return ReadError::unsupported;
  }
  return ReadError::malformed;
}

}  // namespace

std::expected<IncomingRequest, ReadError> read_request(int fd, int stop_fd) {
  std::string buffer;
  std::optional<std::size_t> head_bytes;
  while (!(head_bytes = http::head_length(buffer))) {
    // Checked before each read, and a read adds at most 16 KiB, so an unfinished head cannot grow
    // the buffer past 80 KiB.
    if (buffer.size() > kLimits.max_head_bytes) {
      return std::unexpected(ReadError::too_large);
    }
    if (!read_more(fd, stop_fd, buffer)) {
      return std::unexpected(ReadError::closed);
    }
  }
  auto head = http::parse_request_head(std::string_view{buffer}.substr(0, *head_bytes), kLimits);
  if (!head) {
    return std::unexpected(read_error(head.error()));
  }
  const std::uint64_t length = head->content_length;
  // Such a client may hold its body back until it sees the interim 100 reply, so that must go out
  // before the body is awaited.
  if (const auto expect = head->header("Expect");
      expect && text::equals_ascii_nocase(*expect, "100-continue") && length > 0) {
    if (!write_all(fd, wire::head(100, {}))) {
      return std::unexpected(ReadError::closed);
    }
  }
  // The last read may have brought body bytes along with the head; they start the body here.
  IncomingRequest request{std::move(head->method), std::move(head->target),
                          std::move(head->headers), buffer.substr(*head_bytes)};
  while (request.body.size() < length) {
    if (!read_more(fd, stop_fd, request.body)) {
      return std::unexpected(ReadError::closed);
    }
  }
  // Drops bytes past the declared length: 12 received for a length of 10 leave 10.
  request.body.resize(length);
  return request;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    // send may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Adds no headers of its own: the caller must list Content-Length and the like. An empty list
// gives the bare interim reply.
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
