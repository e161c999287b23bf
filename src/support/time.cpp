/*
 * Turns time points into UTC text. One helper writes the date and whole seconds, and the two
 * public forms add their endings to it; the current-time forms read the settings' clock at each
 * call, so replacing that clock changes their results.
 */
#include "support/time.hpp"

#include <cstdio>
#include <ctime>

#include "support/settings.hpp"

namespace kivo::timefmt {
namespace {

using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

std::string format_seconds(system_clock::time_point t) {
  // Floors like utc_millis does: 1 ms before 1970 is second -1 here and 999 ms there, giving
  // "1969-12-31T23:59:59.999Z".
  const std::time_t whole = system_clock::to_time_t(floor<seconds>(t));
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  return std::string(buffer, n);
}

}  // namespace

std::string utc_seconds(system_clock::time_point t) {
  return format_seconds(t) + "Z";
}

std::string utc_millis(system_clock::time_point t) {
  // Floors, so a time before 1970 still shows the millisecond within its own second.
  const auto millis = floor<milliseconds>(t) - floor<seconds>(t);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis.count()));
  return format_seconds(t) + fraction;
}

std::string now_seconds() {
  return utc_seconds(settings().clock->now());
}

std::string now_millis() {
  return utc_millis(settings().clock->now());
}

}  // namespace kivo::timefmt
