/*
 * Hands out permits in arrival order, each blocked thread sleeping on a condition variable of its
 * own. Acquiring takes a free permit from the counter or queues an entry on the caller's stack;
 * destroying a permit passes it to the front entry or, with nobody queued, back to the counter.
 * One mutex guards the counter, the queue and the granted flags.
 */
#include "runtime/fifo_semaphore.hpp"

#include <algorithm>
#include <utility>

namespace kivo::runtime {

FifoSemaphore::Permit::Permit(Permit&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

FifoSemaphore::Permit& FifoSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (owner_)
      owner_->release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

FifoSemaphore::Permit::~Permit() {
  if (owner_)
    owner_->release();
}

FifoSemaphore::Permit FifoSemaphore::acquire() {
  // Without a deadline wait_in_line returns only once it has a permit, so the optional is never
  // empty here.
  return *wait_in_line(std::nullopt);
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0)
    return std::nullopt;
  --available_;
  return Permit(this);
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::acquire_for(std::chrono::milliseconds timeout) {
  return wait_in_line(std::chrono::steady_clock::now() + timeout);
}

std::size_t FifoSemaphore::waiter_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::wait_in_line(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  if (available_ > 0) {
    --available_;
    return Permit(this);
  }
  Waiter me;
  waiters_.push_back(&me);
  const auto granted = [&] { return me.granted; };
  if (!deadline) {
    me.granted_cv.wait(lock, granted);
    return Permit(this);
  }
  if (me.granted_cv.wait_until(lock, *deadline, granted))
    return Permit(this);
  // The mutex is held again and granted is still false, so release has not popped this entry. It
  // must leave the queue before its stack frame goes.
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
  return std::nullopt;
}

void FifoSemaphore::release() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    ++available_;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  // available_ stays as it is: with one permit and one waiter it remains 0 while the permit
  // changes hands.
  next->granted = true;
  // Notify under the lock: once it is released the waiter may return and destroy its cv.
  next->granted_cv.notify_one();
}

}  // namespace kivo::runtime
