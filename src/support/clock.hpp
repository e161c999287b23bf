#pragma once

#include <chrono>
#include <memory>

namespace kivo::clock {

using Duration = std::chrono::milliseconds;

// Every wait, back-off and poll interval of the core goes through a Sleeper, so tests can
// replace real time with a recorded one.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(Duration d) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The process-wide real clock and sleeper.
Sleeper& real_sleeper();
const Clock& real_clock();

}  // namespace kivo::clock
