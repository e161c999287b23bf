/*
 * Sorts a navigation by comparing its address with the app's origin as plain text; the user's
 * click only counts once is_app_uri has turned the address down.
 */
#include "platform/navigation.hpp"

#include "support/text.hpp"

namespace kivo::platform {

bool is_app_uri(std::string_view uri, std::string_view app_origin) {
  if (!uri.starts_with(app_origin))
    return false;
  const std::string_view rest = uri.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation navigation_for(std::string_view uri, std::string_view app_origin, bool user_gesture) {
  if (is_app_uri(uri, app_origin) || uri == "about:blank")
    return Navigation::show;
  const bool web = text::starts_with_ascii_nocase(uri, "http://") ||
                   text::starts_with_ascii_nocase(uri, "https://");
  return web && user_gesture ? Navigation::hand_to_opener : Navigation::refuse;
}

}  // namespace kivo::platform
