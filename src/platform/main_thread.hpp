#pragma once

#include <functional>
#include <future>

namespace kivo::platform {

// Runs fn on the GTK main loop: at once when called there, otherwise queued to it.
void on_main_thread(std::move_only_function<void()> fn);

// Runs fn on the main loop and waits for its result through a one-shot channel. Called on the
// main loop itself it runs fn in place, so it never waits for itself.
template <class T>
T wait_on_main_thread(std::move_only_function<T()> fn) {
  std::promise<T> answer;
  auto result = answer.get_future();
  on_main_thread([&answer, fn = std::move(fn)]() mutable { answer.set_value(fn()); });
  return result.get();
}

}  // namespace kivo::platform
