#pragma once

#include <string>

namespace kivo::platform::release {

// What the build wrote into the program about its release: the version the updater compares the
// feed with, the public key every update must be signed with (empty: updates are off) and the
// update feed's address. The version and the key sit in marked slots of the program's read-only
// data ("kivoland-release-version:" and "kivoland-release-update-key:", then the value, then
// zero bytes to the slot's end), so a built program can be re-stamped with another version and
// key, as the update tests do.
std::string version();
std::string update_key();
std::string update_feed();

}  // namespace kivo::platform::release
