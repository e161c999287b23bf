#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

namespace kivo::runtime {

// Threads that start when every existing one is busy (up to max_threads) and retire after
// sitting idle for a while. A task that throws is caught and reported; it never ends the process.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  WorkerPool(std::size_t max_threads, std::chrono::milliseconds retire_when_idle_for);
  // Runs everything still queued, then waits until every thread has left.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Task task);
  std::size_t thread_count() const;

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace kivo::runtime
