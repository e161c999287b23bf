#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "support/clock.hpp"
#include "support/settings.hpp"

namespace kivo::testkit {

// Remembers every requested wait and returns at once.
class RecordingSleeper final : public clock::Sleeper {
 public:
  void sleep_for(clock::Duration d) override {
    std::lock_guard lock(mutex_);
    requested_.push_back(d);
  }

  std::vector<clock::Duration> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<clock::Duration> requested_;
};

// Puts a sleeper into kivo::settings() for one scope and restores the previous one.
class ScopedSleeper {
 public:
  explicit ScopedSleeper(clock::Sleeper& sleeper)
      : previous_(std::exchange(settings().sleeper, &sleeper)) {}
  ~ScopedSleeper() { settings().sleeper = previous_; }
  ScopedSleeper(const ScopedSleeper&) = delete;
  ScopedSleeper& operator=(const ScopedSleeper&) = delete;

 private:
  clock::Sleeper* previous_;
};

}  // namespace kivo::testkit
