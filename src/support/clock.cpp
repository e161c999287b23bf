/*
 * Backs the Sleeper and Clock interfaces with the standard library's thread sleep and clocks, one
 * shared instance of each.
 */
#include "support/clock.hpp"

#include <thread>

namespace kivo::clock {
namespace {

class RealSleeper final : public Sleeper {
 public:
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

Sleeper& real_sleeper() {
  // Built on the first call, even when threads race for it, and valid until static destruction.
  static RealSleeper sleeper;
  return sleeper;
}

const Clock& real_clock() {
  static const RealClock clock;
  return clock;
}

}  // namespace kivo::clock
