#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

#include "runtime/worker_pool.hpp"

namespace kivo::runtime {

// Commands, jobs and generation tasks: a long one never holds up another.
WorkerPool& command_pool();
// File and image work, bounded so a burst of it cannot swamp the machine.
WorkerPool& blocking_pool();

// Runs fn detached on the command pool.
void spawn(std::function<void()> fn);

// Runs fn on the blocking pool; the future carries its result or its exception.
template <class F>
auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  std::packaged_task<std::invoke_result_t<std::decay_t<F>>()> task(std::forward<F>(fn));
  auto result = task.get_future();
  blocking_pool().submit(std::move(task));
  return result;
}

}  // namespace kivo::runtime
