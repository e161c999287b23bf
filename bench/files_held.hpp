#pragma once

#include <atomic>
#include <thread>

namespace kivo::bench {

// Adds up the time the replacement FILES lock is held by others until stopped, seen from a
// thread that tries it every 100 µs.
class FilesHeld {
 public:
  FilesHeld();
  // Seconds held in all.
  double stop();

 private:
  std::atomic<bool> stop_ = false;
  double held_ = 0;
  std::thread thread_;
};

}  // namespace kivo::bench
