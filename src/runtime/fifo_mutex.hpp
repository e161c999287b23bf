#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "runtime/fifo_semaphore.hpp"

namespace kivo::runtime {

// A mutex whose waiters get it in arrival order. The guard unlocks when destroyed.
class FifoMutex {
 public:
  using Guard = FifoSemaphore::Permit;

  Guard acquire() { return slot_.acquire(); }
  std::optional<Guard> try_acquire() { return slot_.try_acquire(); }
  std::optional<Guard> acquire_for(std::chrono::milliseconds timeout) {
    return slot_.acquire_for(timeout);
  }

  std::size_t waiter_count() const { return slot_.waiter_count(); }

 private:
  FifoSemaphore slot_{1};
};

}  // namespace kivo::runtime
