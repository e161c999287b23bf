/*
 * Estimates hold time from waiting time: when a try fails, the thread blocks until it gets the
 * lock and adds up the wait.
 */
#include "files_held.hpp"

#include <chrono>

#include "services/replacement/files/locks.hpp"

namespace kivo::bench {

FilesHeld::FilesHeld()
    : thread_([this] {
        using Clock = std::chrono::steady_clock;
        while (!stop_) {
          if (auto free = replacement::FILES().try_acquire()) {
            // Released before the sleep, so that the probe does not hold up the code it watches.
            free.reset();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
          }
          const auto taken = Clock::now();
          auto released = replacement::FILES().acquire();
          held_ += std::chrono::duration<double>(Clock::now() - taken).count();
        }
      }) {}

double FilesHeld::stop() {
  stop_ = true;
  // held_ is a plain double written by the thread, so it may be read only after the join.
  thread_.join();
  return held_;
}

}  // namespace kivo::bench
