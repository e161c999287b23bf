/*
 * Checks the UTC time stamps in whole seconds and in milliseconds, first for given times and then
 * for the current time, which is read through the replaceable clock in the settings.
 */
#include "support/time.hpp"

#include <gtest/gtest.h>

#include "support/settings.hpp"

namespace kivo {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point at_millis(std::int64_t ms_since_epoch) {
  return system_clock::time_point(milliseconds(ms_since_epoch));
}

TEST(UtcTimeStamps, BothForms) {
  struct Case {
    std::string_view name;
    std::int64_t ms_since_epoch;
    std::string_view seconds;
    std::string_view millis;
  };
  // The case before 1970 shows that times are rounded down, not towards zero: -1 ms belongs to
  // second 59 of the previous minute, with 999 as its milliseconds.
  const Case cases[] = {
      {"epoch", 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {"leading zero millis", 1'700'000'000'005, "2023-11-14T22:13:20Z",
       "2023-11-14T22:13:20.005Z"},
      {"last millisecond of a year", 1'735'689'599'999, "2024-12-31T23:59:59Z",
       "2024-12-31T23:59:59.999Z"},
      {"leap day", 1'709'164'800'123, "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.123Z"},
      {"before 1970", -1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timefmt::utc_seconds(at_millis(c.ms_since_epoch)), c.seconds);
    EXPECT_EQ(timefmt::utc_millis(at_millis(c.ms_since_epoch)), c.millis);
  }
}

TEST(UtcTimeStamps, SubMillisecondsAreCutNotRounded) {
  // This is 5.999 ms past the second, which rounding would print as .006.
  const auto t = at_millis(1'700'000'000'005) + std::chrono::microseconds(999);
  EXPECT_EQ(timefmt::utc_millis(t), "2023-11-14T22:13:20.005Z");
}

class FixedClock final : public clock::Clock {
 public:
  system_clock::time_point now() const override { return at_millis(1'700'000'000'250); }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
};

TEST(UtcTimeStamps, NowComesFromTheSettingsClock) {
  const FixedClock clock;
  const clock::Clock* saved = settings().clock;
  // The settings keep a plain pointer to a local object, so the saved clock must be put back
  // before this test ends. EXPECT, unlike ASSERT, lets a failed check go on to that line.
  settings().clock = &clock;
  EXPECT_EQ(timefmt::now_seconds(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(timefmt::now_millis(), "2023-11-14T22:13:20.250Z");
  settings().clock = saved;
}

}  // namespace
}  // namespace kivo
