#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The head of one HTTP/1.1 request as our two small loopback servers read it (the media server
// and the cloud stand-in): strict, so that nothing between a client and us reads it otherwise.
namespace kivo::http {

struct HeadLimits {
  std::size_t max_head_bytes = 16 * 1024;  // request line and header lines with their line ends
  std::size_t max_header_lines = 100;
  std::uint64_t max_body_bytes = 0;  // the largest Content-Length accepted
};

enum class HeadError {
  malformed,    // answer 400
  too_large,    // the head, its header count or the announced body is over its limit
  unsupported,  // a body framing we do not read (Transfer-Encoding): answer 501
};

struct RequestHead {
  std::string method;
  std::string target;                                        // origin form, as sent: path and query
  std::string version;                                       // "HTTP/1.1" or "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::uint64_t content_length = 0;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  bool keeps_alive() const;
};

// The length of the head at the start of `buffer`, up to and including the empty line that ends
// it; none while that line has not arrived. Lines end in CRLF or a lone LF; empty lines before
// the request line belong to the head.
std::optional<std::size_t> head_length(std::string_view buffer);

// Parses a complete head as head_length measured it. Refused: a request line that is not
// "METHOD /target HTTP/1.x", header lines folded onto the next line, white space before a colon,
// control bytes, a lone CR, an HTTP/1.1 request without exactly one Host, a second Host,
// Content-Length or Range, a Content-Length that is not plain digits.
std::expected<RequestHead, HeadError> parse_request_head(std::string_view head,
                                                         const HeadLimits& limits);

}  // namespace kivo::http
