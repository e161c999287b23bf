#include "platform/navigation.hpp"

#include <cctype>

namespace kivo::platform {
namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri, std::string_view app_origin) {
  if (!uri.starts_with(app_origin))
    return false;
  const std::string_view rest = uri.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation navigation_for(std::string_view uri, std::string_view app_origin, bool user_gesture) {
  if (is_app_uri(uri, app_origin) || uri == "about:blank")
    return Navigation::show;
  const bool web = starts_with_nocase(uri, "http://") || starts_with_nocase(uri, "https://");
  return web && user_gesture ? Navigation::hand_to_opener : Navigation::refuse;
}

}  // namespace kivo::platform
