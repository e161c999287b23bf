#pragma once

#include <chrono>
#include <thread>

namespace kivo::testkit {

// Polls a condition another thread or process will make true. The limit only matters when
// the code under test is broken; a passing test waits a few milliseconds at most.
template <class Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kivo::testkit
