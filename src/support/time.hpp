#pragma once

#include <chrono>
#include <string>

namespace kivo::timefmt {

// "%Y-%m-%dT%H:%M:%SZ" in UTC.
std::string utc_seconds(std::chrono::system_clock::time_point t);
// "%Y-%m-%dT%H:%M:%fZ" in UTC: seconds with three decimals.
std::string utc_millis(std::chrono::system_clock::time_point t);
// The same, for the current time of the settings' clock.
std::string now_seconds();
std::string now_millis();

}  // namespace kivo::timefmt
