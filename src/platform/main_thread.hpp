#pragma once

#include <exception>
#include <functional>
#include <future>

namespace kivo::platform {

// Runs fn on the GTK main loop: at once when called there, otherwise queued to it.
void on_main_thread(std::move_only_function<void()> fn);

// Runs fn on the main loop and waits for its result through a one-shot channel. Called on the
// main loop itself it runs fn in place, so it never waits for itself. The channel travels with
// the task: fn's exception comes out here, and a task dropped without running throws
// std::future_error here instead of leaving the caller waiting.
template <class T>
T wait_on_main_thread(std::move_only_function<T()> fn) {
  std::promise<T> answer;
  auto result = answer.get_future();
  on_main_thread([answer = std::move(answer), fn = std::move(fn)]() mutable {
    try {
      answer.set_value(fn());
    } catch (...) {
      answer.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace kivo::platform
