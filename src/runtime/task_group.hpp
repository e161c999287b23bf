#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/spawn.hpp"

namespace kivo::runtime {

// Tasks of one piece of work on the command pool, whose results come back in the order the tasks
// finish. The group waits for every task it started before it goes away (also when its owner is
// left by an exception), so the tasks may use what the owner holds. The command pool has no
// thread limit, so an owner that is itself a pool task never starves its own tasks.
template <class Result>
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

  // A task never throws: it turns its own failures into its result.
  template <class Task>
  requires std::is_nothrow_invocable_r_v<Result, Task&>
  void start(Task task) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      command_pool().submit([this, task = std::move(task)]() mutable {
        std::optional<Result> result;
        {
          // What the task holds is released before its result is handed back.
          Task run = std::move(task);
          result.emplace(run());
        }
        finish(std::move(*result));
      });
    } catch (...) {
      std::lock_guard lock(mutex_);
      --running_;
      throw;
    }
  }

  // The next result to arrive, waiting for it; call it at most once per started task.
  Result next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !finished_.empty(); });
    Result result = std::move(finished_.front());
    finished_.pop_front();
    return result;
  }

 private:
  void finish(Result result) {
    // Notified under the lock: once the last task is counted out the group may be destroyed.
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(result));
    --running_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result> finished_;
  std::size_t running_ = 0;
};

}  // namespace kivo::runtime
