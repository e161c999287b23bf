/*
 * Finds the end of an HTTP request head in a buffer and parses that head into a RequestHead. A
 * caller collects bytes until head_length gives a length, then passes that many bytes to
 * parse_request_head. Parsing goes from the size limit to the lines, the request line and each
 * header, and ends with the rules that span several headers. The result holds its own strings, so
 * the buffer can be reused afterwards.
 */
#include "support/http_request_head.hpp"

#include <charconv>

#include "support/text.hpp"

namespace kivo::http {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Used for the method and for header names. As a space is not a token character, "Host :" and a
// folded line that starts with a space both fail here, and so does an empty name.
bool is_token(std::string_view s) {
  if (s.empty())
    return false;
  for (const char c : s) {
    if (!is_token_char(c))
      return false;
  }
  return true;
}

// Visible ASCII, bytes of 0x80 and above, space and tab: everything but control bytes.
bool is_field_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

// Past the empty lines a client may send before its request line.
std::size_t skip_empty_lines(std::string_view buffer) {
  std::size_t at = 0;
  while (true) {
    // A lone CR ends the skipping. For "\r\n\nGET" the result is 3; at the end of the buffer the
    // remainder is empty and the loop returns.
    if (buffer.substr(at).starts_with("\n"))
      at += 1;
    else if (buffer.substr(at).starts_with("\r\n"))
      at += 2;
    else
      return at;
  }
}

// The lines of a head without their line ends; none when a CR stands anywhere but before LF.
std::optional<std::vector<std::string_view>> split_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    // A last line without LF needs its own case: npos + 1 wraps to 0, nothing would be removed and
    // the loop would not end.
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    // Drops one CR only, so "a\r\r\n" still holds a CR and is refused below.
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos)
      return std::nullopt;
    lines.push_back(line);
  }
  return lines;
}

bool parse_request_line(std::string_view line, RequestHead& out) {
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and
  // 6, giving "/a". Further spaces end up inside the target, where the byte check refuses them.
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == last)
    return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  if (!is_token(method) || !target.starts_with('/') ||
      (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return false;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f)
      return false;
  }
  // Written only after every check has passed, so a refused line leaves `out` untouched.
  out.method = method;
  out.target = target;
  out.version = version;
  return true;
}

std::size_t count_of(const RequestHead& head, std::string_view name) {
  std::size_t n = 0;
  for (const auto& [key, value] : head.headers)
    n += text::equals_ascii_nocase(key, name) ? 1 : 0;
  return n;
}

}  // namespace

std::optional<std::string_view> RequestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equals_ascii_nocase(key, name))
      return value;
  }
  return std::nullopt;
}

// Looks through every Connection line and each comma-separated option in it. "close" beats
// "keep-alive" wherever it stands; with neither, HTTP/1.1 stays open and HTTP/1.0 does not.
bool RequestHead::keeps_alive() const {
  bool close = false;
  bool keep_alive = false;
  for (const auto& [key, value] : headers) {
    if (!text::equals_ascii_nocase(key, "Connection"))
      continue;
    std::string_view options = value;
    while (!options.empty()) {
      const auto comma = options.find(',');
      const std::string_view option = text::trim_ows(options.substr(0, comma));
      close = close || text::equals_ascii_nocase(option, "close");
      keep_alive = keep_alive || text::equals_ascii_nocase(option, "keep-alive");
      options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    }
  }
  if (close)
    return false;
  return version == "HTTP/1.1" || keep_alive;
}

std::optional<std::size_t> head_length(std::string_view buffer) {
  // Without this, the empty lines before the request line would be taken for the end of the head.
  const std::size_t start = skip_empty_lines(buffer);
  for (auto end = buffer.find('\n', start); end != std::string_view::npos;
       end = buffer.find('\n', end + 1)) {
    const std::string_view next = buffer.substr(end + 1);
    if (next.starts_with('\n'))
      return end + 2;
    // For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15 and CRLF follows, so the length is 15 + 3
    // = 18.
    if (next.starts_with("\r\n"))
      return end + 3;
  }
  return std::nullopt;
}

std::expected<RequestHead, HeadError> parse_request_head(std::string_view head,
                                                         const HeadLimits& limits) {
  const auto malformed = std::unexpected(HeadError::malformed);
  if (head.size() > limits.max_head_bytes)
    return std::unexpected(HeadError::too_large);
  // Leading empty lines go first, so that front() is the request line. A head made of nothing else
  // leaves no lines and is malformed.
  const auto lines = split_lines(head.substr(skip_empty_lines(head)));
  if (!lines || lines->empty())
    return malformed;

  RequestHead out;
  if (!parse_request_line(lines->front(), out))
    return malformed;
  for (std::size_t i = 1; i < lines->size() && !(*lines)[i].empty(); ++i) {
    const std::string_view line = (*lines)[i];
    const auto colon = line.find(':');
    // A line that begins with white space continues the previous one (obsolete folding), and
    // white space before the colon is how a second reader could see another name.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return malformed;
    const std::string_view value = line.substr(colon + 1);
    for (const char c : value) {
      if (!is_field_byte(c))
        return malformed;
    }
    // Checked before adding: with a limit of 100 the hundredth header is accepted and the next one
    // gives too_large.
    if (out.headers.size() == limits.max_header_lines)
      return std::unexpected(HeadError::too_large);
    out.headers.emplace_back(line.substr(0, colon), text::trim_ows(value));
  }

  const std::size_t hosts = count_of(out, "Host");
  if (hosts > 1 || (hosts == 0 && out.version == "HTTP/1.1"))
    return malformed;
  // header() returns the first match, so a repeated field would hide its second value; repeats are
  // refused even when the values agree.
  if (count_of(out, "Range") > 1 || count_of(out, "Content-Length") > 1)
    return malformed;
  // The mere presence of the field is enough, whatever its value, and it takes precedence over a
  // single Content-Length.
  if (out.header("Transfer-Encoding"))
    return std::unexpected(HeadError::unsupported);
  if (const auto length = out.header("Content-Length")) {
    // from_chars stops at the first non-digit and would accept "12abc" as 12, so the text is
    // checked beforehand.
    if (length->empty() || length->find_first_not_of("0123456789") != std::string_view::npos)
      return malformed;
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(length->data(), length->data() + length->size(), value);
    // On overflow from_chars leaves `value` at 0, which would pass the limit, hence the separate
    // test of the error code. With the default limit of 0 only a length of zero is accepted.
    if (parsed.ec == std::errc::result_out_of_range || value > limits.max_body_bytes)
      return std::unexpected(HeadError::too_large);
    out.content_length = value;
  }
  return out;
}

}  // namespace kivo::http
