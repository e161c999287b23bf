#include "runtime/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "support/log.hpp"

namespace kivo::runtime {

// Threads hold the state through a shared_ptr and are detached, so a thread that is retiring
// while the pool is destroyed never touches freed memory.
struct WorkerPool::State {
  const std::size_t max_threads;
  const std::chrono::milliseconds retire_when_idle_for;

  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_left;
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void run_guarded(WorkerPool::Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    // Nobody waits on a detached task, so the log is the only place its failure can go.
    log::core().error("detached task failed: {}", error.what());
  } catch (...) {
    log::core().error("detached task failed with a non-standard exception");
  }
}

}  // namespace

void WorkerPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->queue.empty()) {
      Task task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;  // captures are released outside the lock
      lock.lock();
      continue;
    }
    if (state->stopping)
      break;
    ++state->idle;
    const bool woken = state->work_ready.wait_for(lock, state->retire_when_idle_for, [&] {
      return !state->queue.empty() || state->stopping;
    });
    --state->idle;
    if (!woken)
      break;
  }
  if (--state->threads == 0)
    state->all_left.notify_all();
}

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds retire_when_idle_for)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, retire_when_idle_for)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  state_->all_left.wait(lock, [&] { return state_->threads == 0; });
}

void WorkerPool::submit(Task task) {
  std::lock_guard lock(state_->mutex);
  // Idle threads already woken but not yet running count as idle, so compare with the queue
  // length after this task joins it.
  const bool needs_thread =
      state_->idle < state_->queue.size() + 1 && state_->threads < state_->max_threads;
  if (needs_thread) {
    try {
      std::thread([state = state_] { work(state); }).detach();
      ++state_->threads;
    } catch (const std::system_error&) {
      // Without any thread the task would wait forever; with one it runs once that is free.
      if (state_->threads == 0)
        throw;
    }
  }
  state_->queue.push_back(std::move(task));
  state_->work_ready.notify_one();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace kivo::runtime
