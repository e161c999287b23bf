/*
 * Checks the shared spawn functions and separately built pools: how tasks run side by side, queue
 * up, fail and let idle threads go. Promises and latches hold tasks in place while counters are
 * read, and inner blocks destroy a pool so that its remaining tasks are done before the results
 * are checked.
 */
#include "runtime/worker_pool.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <future>
#include <latch>
#include <sstream>
#include <stdexcept>

#include "runtime/spawn.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "testkit/eventually.hpp"

namespace kivo::runtime {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

TEST(Spawn, SecondCommandRunsWhileTheFirstBlocks) {
  std::promise<void> release_first;
  std::promise<void> second_done;
  spawn([gate = release_first.get_future().share()] { gate.wait(); });
  spawn([&] { second_done.set_value(); });
  EXPECT_EQ(second_done.get_future().wait_for(5s), std::future_status::ready);
  // Lets the first command end, so it does not keep a pool thread blocked after the test.
  release_first.set_value();
}

TEST(Spawn, EscapingExceptionLeavesThePoolWorking) {
  spawn([] { throw std::runtime_error("boom"); });
  // An int is no std::exception, so a handler for that type alone would miss it.
  spawn([] { throw 7; });
  std::promise<void> after;
  spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, LogsWhatEscapedATask) {
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  log::core().sinks().push_back(sink);
  {
    // The pool dies at the end of this block, before the sink is removed and the text read, so the
    // message must be logged by then.
    WorkerPool pool(1, 60s);
    pool.submit([] { throw AppError::error("生成失败"); });
  }
  log::core().sinks().pop_back();
  EXPECT_NE(logged.str().find("生成失败"), std::string::npos);
}

TEST(SpawnBlocking, FutureCarriesTheResultOrTheError) {
  EXPECT_EQ(spawn_blocking([] { return 42; }).get(), 42);
  auto failing = spawn_blocking([]() -> int { throw AppError::error("读取失败"); });
  EXPECT_THROW(failing.get(), AppError);
}

TEST(WorkerPool, BoundedPoolQueuesTasksBeyondItsThreads) {
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
  std::latch gate(1);
  {
    WorkerPool pool(2, 60s);
    for (int i = 0; i < 5; ++i) {
      pool.submit([&] {
        ++started;
        gate.wait();
        ++finished;
      });
    }
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    EXPECT_EQ(pool.thread_count(), 2u);
    EXPECT_EQ(started, 2);
    // Two tasks hold both threads and three are queued. The gate has to open before the pool is
    // destroyed, whose destructor must still run the queued three to reach five.
    gate.count_down();
  }
  EXPECT_EQ(finished, 5);
}

TEST(WorkerPool, GrowsWhenBusyAndRetiresIdleThreads) {
  WorkerPool pool(WorkerPool::kUnbounded, 5ms);
  std::latch gate(1);
  std::atomic<int> started = 0;
  for (int i = 0; i < 4; ++i) {
    pool.submit([&] {
      ++started;
      gate.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 4; }));
  EXPECT_EQ(pool.thread_count(), 4u);
  gate.count_down();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

  // With the thread count back at 0, this task runs only if the pool starts a thread again.
  std::promise<void> again;
  pool.submit([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kivo::runtime
