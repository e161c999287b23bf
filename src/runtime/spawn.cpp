#include "runtime/spawn.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kivo::runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetireIdleWorkerAfter = 30s;
constexpr std::size_t kMinBlockingThreads = 4;

}  // namespace

// Both pools are never destroyed: a command still running at exit must not hold the process
// open, and a detached task may outlive every static.
WorkerPool& command_pool() {
  static auto* pool = new WorkerPool(WorkerPool::kUnbounded, kRetireIdleWorkerAfter);
  return *pool;
}

WorkerPool& blocking_pool() {
  static auto* pool = new WorkerPool(
      std::max<std::size_t>(kMinBlockingThreads, std::thread::hardware_concurrency()),
      kRetireIdleWorkerAfter);
  return *pool;
}

void spawn(std::function<void()> fn) {
  command_pool().submit(std::move(fn));
}

}  // namespace kivo::runtime
