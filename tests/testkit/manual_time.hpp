/*
 * Replaces real time for code that sleeps and reads clocks: sleep_for() returns at once, records
 * the duration and advances one shared offset. Both clocks add that offset to their epoch, so
 * after sleeps of 2 and 3 seconds each reads 5 seconds past it.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "support/clock.hpp"

namespace kivo::testkit {

// A clock that moves only when someone sleeps on it, and remembers every sleep.
class ManualTime final : public clock::Sleeper, public clock::Clock {
 public:
  void sleep_for(clock::Duration d) override {
    std::lock_guard lock(mutex_);
    slept_.push_back(d);
    elapsed_ += d;
  }
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::system_clock::time_point{} + elapsed_;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point{} + elapsed_;
  }
  std::vector<clock::Duration> slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  clock::Duration elapsed_{0};
  std::vector<clock::Duration> slept_;
};

}  // namespace kivo::testkit
