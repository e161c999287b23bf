/*
 * Handles two kinds of address. Web addresses go through libcurl's parser, are checked and
 * lower-cased piece by piece, and are then joined again into one serialized form. File URLs are
 * split by hand: scheme, query and fragment, host, and last the percent-decoding of the path.
 */
#include "support/web_url.hpp"

#include <curl/curl.h>

#include <memory>
#include <ranges>

#include "support/hashing.hpp"
#include "support/text.hpp"

namespace kivo::urls {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Owns a string that libcurl allocated, which must go back through curl_free; null is fine there,
// so a failed read needs no special case.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// A missing piece and a failed read both give none; the caller decides which pieces are required.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  CurlText value;
  if (curl_url_get(handle, which, &value.text, flags) != CURLUE_OK || value.text == nullptr)
    return std::nullopt;
  return std::string(value.text);
}

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Matches whole segments only, in either case: "%2E." is caught, "a%2e" is not. Plain "." and ".."
// need no test, as libcurl has resolved them.
bool is_encoded_dot_segment(std::string_view segment) {
  const std::string lower = text::to_lower_ascii(segment);
  return lower.contains("%2e") &&
         (lower == "%2e" || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e");
}

// "%XY" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" stays. "%41" gives 4 * 16 + 1 = 65,
    // "A". Output is not decoded again: "%2541" ends as "%41".
    const int high = text[i] == '%' && i + 2 < text.size() ? hashing::hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hashing::hex_value(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string WebUrl::origin() const {
  const bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  return scheme + "://" + host + (default_port ? "" : ":" + std::to_string(port));
}

bool WebUrl::same_origin(const WebUrl& other) const {
  return scheme == other.scheme && host == other.host && port == other.port;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  // libcurl reads a C string and would silently drop what follows a NUL.
  if (!handle || text.contains('\0'))
    return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  WebUrl url;
  const auto scheme = part(handle.get(), CURLUPART_SCHEME);
  const auto host = part(handle.get(), CURLUPART_HOST);
  // The flag supplies 80 or 443 when the address names no port.
  const auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = part(handle.get(), CURLUPART_PATH);
  if (!scheme || !host || host->empty() || !port || !path)
    return std::nullopt;
  url.scheme = text::to_lower_ascii(*scheme);
  if (url.scheme != "http" && url.scheme != "https")
    return std::nullopt;
  url.host = text::to_lower_ascii(*host);
  // libcurl accepts only numeric ports up to 65535, so the conversion neither throws nor
  // truncates.
  url.port = static_cast<std::uint16_t>(std::stoul(*port));
  url.path = path->empty() ? "/" : *path;
  for (const auto segment : std::views::split(std::string_view(url.path), '/')) {
    if (is_encoded_dot_segment(std::string_view(segment.begin(), segment.end())))
      return std::nullopt;
  }
  url.serialized = url.scheme + "://";
  if (const auto user = part(handle.get(), CURLUPART_USER)) {
    url.serialized += *user;
    if (const auto password = part(handle.get(), CURLUPART_PASSWORD))
      url.serialized += ":" + *password;
    url.serialized += "@";
  }
  url.serialized += url.origin().substr(url.scheme.size() + 3) + url.path;
  if (const auto query = part(handle.get(), CURLUPART_QUERY))
    url.serialized += "?" + *query;
  if (const auto fragment = part(handle.get(), CURLUPART_FRAGMENT))
    url.serialized += "#" + *fragment;
  return url;
}

bool has_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return false;
  // The first character must be a letter, so "/a:b" has no scheme, while a single letter as in
  // "C:" counts as one.
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0))
      return false;
  }
  return true;
}

std::optional<std::filesystem::path> local_file_path(std::string_view url) {
  if (!has_scheme(url) || text::to_lower_ascii(url.substr(0, url.find(':'))) != "file")
    return std::nullopt;
  std::string_view rest = url.substr(url.find(':') + 1);
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && text::to_lower_ascii(host) != "localhost")
      return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/'))
    return std::nullopt;
  const std::string path = percent_decoded(rest);
  // Checked after decoding, since "%00" becomes a NUL only then.
  if (path.contains('\0'))
    return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace kivo::urls
