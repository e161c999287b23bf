#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::urls {

// An absolute http or https address, read by libcurl's parser with its dot segments resolved.
struct WebUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::uint16_t port = 0;
  std::string path;  // as sent, never empty
  // Scheme and host in lower case, the port only when it is not the scheme's own.
  std::string serialized;

  // scheme://host[:port], the port as serialized.
  std::string origin() const;
  bool same_origin(const WebUrl& other) const;
};

// None for anything but an absolute http or https address. A path segment that is a dot segment
// only once decoded ("%2e%2e") is refused: libcurl keeps it, a browser would resolve it.
std::optional<WebUrl> parse_web_url(std::string_view text);

// Whether the text begins with a URL scheme and its colon ("file:", "https:").
bool has_scheme(std::string_view text);

// The local path of a file URL whose host is empty or "localhost" (either case), percent-decoded;
// none for any other text, a path that decodes to a NUL or a relative path.
std::optional<std::filesystem::path> local_file_path(std::string_view url);

}  // namespace kivo::urls
