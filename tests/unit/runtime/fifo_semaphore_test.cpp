/*
 * Runs real threads against a semaphore or mutex and checks who gets a permit and when. Waiters
 * join the queue one at a time, with waiter_count() polled through eventually(), so arrival order
 * is known before a permit is freed. A permit is freed by destroying or resetting its holder, and
 * what a thread wrote is read after joining it.
 */
#include "runtime/fifo_semaphore.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/fifo_mutex.hpp"
#include "testkit/eventually.hpp"

namespace kivo::runtime {
namespace {

using namespace std::chrono_literals;
using Permit = FifoSemaphore::Permit;
using testkit::eventually;

constexpr int kWaiters = 24;

// Queues kWaiters threads one after another while every permit is held, then frees a single
// permit: it passes from waiter to waiter, so the order they record is the order served.
std::vector<int> service_order(auto& lock, std::vector<Permit>& held) {
  std::mutex record_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      auto permit = lock.acquire();
      // The permit outlives this lock, since locals are destroyed in reverse order, so the next
      // waiter cannot be served before this number is recorded.
      std::lock_guard record(record_mutex);
      order.push_back(i);
    });
    // Threads may start in any order, so the next one is created once this one is seen in the
    // queue: for i = 0, a count of 1.
    EXPECT_TRUE(eventually([&] { return lock.waiter_count() == static_cast<std::size_t>(i) + 1; }));
  }
  held.pop_back();
  // Clearing joins the threads, so order is complete when it is returned.
  waiters.clear();
  return order;
}

std::vector<int> arrival_order() {
  std::vector<int> order(kWaiters);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

TEST(FifoSemaphore, ServesWaitersInArrivalOrder) {
  FifoSemaphore semaphore(3);
  std::vector<Permit> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(semaphore.acquire());
  EXPECT_EQ(service_order(semaphore, held), arrival_order());
}

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
  FifoMutex mutex;
  std::vector<Permit> held;
  held.push_back(mutex.acquire());
  EXPECT_EQ(service_order(mutex, held), arrival_order());
}

TEST(FifoSemaphore, TryAcquireTakesOnlyFreePermits) {
  FifoSemaphore semaphore(2);
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(semaphore.try_acquire());
  first.reset();
  EXPECT_TRUE(semaphore.try_acquire());
}

TEST(FifoMutex, TryAcquireFailsWhileHeld) {
  FifoMutex mutex;
  auto guard = mutex.try_acquire();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(mutex.try_acquire());
  guard.reset();
  EXPECT_TRUE(mutex.try_acquire());
}

TEST(FifoSemaphore, ReleasedPermitGoesToTheWaiterNotANewcomer) {
  FifoSemaphore semaphore(1);
  std::optional<Permit> held = semaphore.acquire();
  // Keeps the waiter holding its permit until the check below is over; otherwise it could take and
  // return the permit first, and try_acquire() would succeed.
  std::latch done_checking(1);
  std::jthread waiter([&] {
    auto permit = semaphore.acquire();
    done_checking.wait();
  });
  ASSERT_TRUE(eventually([&] { return semaphore.waiter_count() == 1; }));
  held.reset();
  EXPECT_FALSE(semaphore.try_acquire());
  done_checking.count_down();
  waiter.join();
  EXPECT_TRUE(semaphore.try_acquire());
}

TEST(FifoSemaphore, TimedAcquireGivesUpAndLeavesTheQueue) {
  FifoSemaphore semaphore(1);
  std::optional<Permit> held = semaphore.acquire();
  EXPECT_FALSE(semaphore.acquire_for(20ms));
  // The timed-out waiter must be off the queue, or the permit freed next could go to a waiter that
  // is gone.
  EXPECT_EQ(semaphore.waiter_count(), 0u);
  held.reset();
  EXPECT_TRUE(semaphore.try_acquire());
}

TEST(FifoSemaphore, TimedAcquireGetsAPermitFreedInTime) {
  FifoSemaphore semaphore(1);
  std::optional<Permit> held = semaphore.acquire();
  std::optional<Permit> got;
  std::jthread waiter([&] { got = semaphore.acquire_for(60s); });
  ASSERT_TRUE(eventually([&] { return semaphore.waiter_count() == 1; }));
  held.reset();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(FifoSemaphore, TimedOutWaiterKeepsTheOthersInOrder) {
  FifoSemaphore semaphore(1);
  std::optional<Permit> held = semaphore.acquire();
  std::mutex record_mutex;
  std::vector<char> order;
  const auto record = [&](char who) {
    std::lock_guard lock(record_mutex);
    order.push_back(who);
  };
  std::jthread first([&] {
    auto permit = semaphore.acquire();
    record('a');
  });
  ASSERT_TRUE(eventually([&] { return semaphore.waiter_count() == 1; }));
  std::jthread impatient([&] {
    if (!semaphore.acquire_for(20ms))
      record('t');
  });
  ASSERT_TRUE(eventually([&] { return semaphore.waiter_count() == 2; }));
  // Joining here records 't' first and takes this waiter out of the queue, so the next count of 2
  // stands for the threads that record 'a' and 'c'.
  impatient.join();
  std::jthread last([&] {
    auto permit = semaphore.acquire();
    record('c');
  });
  ASSERT_TRUE(eventually([&] { return semaphore.waiter_count() == 2; }));
  held.reset();
  first.join();
  last.join();
  EXPECT_EQ(order, (std::vector<char>{'t', 'a', 'c'}));
}

// Of two permits, original's passes to moved and then to other, whose own goes back at the
// assignment, leaving one free inside the block. At the block's end other returns the second; if
// the emptied original or moved returned one too, the third attempt below would succeed.
TEST(FifoSemaphore, MovedPermitsReleaseExactlyOnce) {
  FifoSemaphore semaphore(2);
  {
    Permit original = semaphore.acquire();
    Permit moved(std::move(original));
    Permit other = semaphore.acquire();
    other = std::move(moved);  // gives other's first permit back
    EXPECT_TRUE(semaphore.try_acquire());
  }
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(semaphore.try_acquire());
}

}  // namespace
}  // namespace kivo::runtime
