#pragma once

#include <string_view>

namespace kivo::platform {

enum class Navigation { show, hand_to_opener, refuse };

// What the view does with a navigation: only the app's origin (and the empty document frames
// start with) is shown; a web address the user clicked goes to the system opener; the rest is
// refused.
Navigation navigation_for(std::string_view uri, std::string_view app_origin, bool user_gesture);

// Whether the address belongs to the app's origin ("kivo://localhost" followed by "/" or the end).
bool is_app_uri(std::string_view uri, std::string_view app_origin);

}  // namespace kivo::platform
