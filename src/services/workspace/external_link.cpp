#include "services/workspace/external_link.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "runtime/platform.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::workspace {
namespace {

// The lower-case scheme of an absolute URL, or none when the text is not one. Web addresses
// must also name a host.
std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  const std::string scheme = text::to_lower_ascii(url.substr(0, colon));
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::ranges::all_of(scheme, scheme_char)) {
    return std::nullopt;
  }
  if (scheme == "http" || scheme == "https") {
    std::string_view rest = url.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
      rest.remove_prefix(1);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
    const auto bad_host_char = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    if (host.empty() || std::ranges::any_of(host, bad_host_char))
      return std::nullopt;
  }
  return scheme;
}

}  // namespace

void open_external_link(runtime::Platform& platform, const std::string& url) {
  // The opener gets the address as one C string on its command line: a NUL would cut it and a
  // line break would end its log line.
  const auto scheme = text::has_control_character(url) ? std::nullopt : url_scheme(url);
  if (!scheme)
    throw AppError::error("外部链接格式无效");
  if (*scheme != "http" && *scheme != "https")
    throw AppError::error("仅支持 HTTP 或 HTTPS 外部链接");
  if (auto opened = platform.open_url(url); !opened) {
    throw AppError::error("打开链接失败: " + opened.error());
  }
}

}  // namespace kivo::workspace
