#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kivo::runtime {

// A counting semaphore that serves waiters strictly in the order they arrived; a released
// permit goes straight to the longest waiter, so a newcomer can never barge past the queue.
class FifoSemaphore {
 public:
  // Gives its permit back when destroyed. Movable; a moved-from permit holds nothing.
  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

   private:
    friend class FifoSemaphore;
    explicit Permit(FifoSemaphore* owner) : owner_(owner) {}
    FifoSemaphore* owner_;
  };

  explicit FifoSemaphore(std::size_t permits) : available_(permits) {}
  FifoSemaphore(const FifoSemaphore&) = delete;
  FifoSemaphore& operator=(const FifoSemaphore&) = delete;

  Permit acquire();
  // Succeeds only when a permit is free and nobody is queued.
  std::optional<Permit> try_acquire();
  // Gives up, leaving the queue, once the timeout has passed without a permit.
  std::optional<Permit> acquire_for(std::chrono::milliseconds timeout);

  std::size_t waiter_count() const;

 private:
  struct Waiter {
    std::condition_variable granted_cv;
    bool granted = false;
  };

  void release();
  std::optional<Permit> wait_in_line(std::optional<std::chrono::steady_clock::time_point> deadline);

  mutable std::mutex mutex_;
  std::size_t available_;
  // Whenever a permit is free this is empty: release hands permits to waiters first.
  std::deque<Waiter*> waiters_;
};

}  // namespace kivo::runtime
