/*
 * Holds tasks back with promises to check that a group hands out results as tasks finish and that
 * destroying it waits for a running task.
 */
#include "runtime/task_group.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace kivo::runtime {
namespace {

TEST(TaskGroup, ResultsComeInTheOrderTasksFinish) {
  std::array<std::promise<void>, 3> gates;
  TaskGroup<int> group;
  for (int i = 0; i < 3; ++i) {
    group.start([i, gate = gates[i].get_future()]() noexcept {
      gate.wait();
      return i;
    });
  }
  for (const int i : {2, 0, 1}) {
    // One gate is opened per round, so the next result can come from that task alone: 2, then 0,
    // then 1.
    gates[i].set_value();
    EXPECT_EQ(group.next(), i);
  }
}

// A task may use what the group's owner holds: the group outlives every task it started.
TEST(TaskGroup, WaitsForItsTasksBeforeItGoes) {
  std::promise<void> gate;
  std::atomic<bool> group_gone = false;
  std::atomic<bool> finished_after_group = false;
  auto group = std::make_unique<TaskGroup<int>>();
  group->start([&, wait = gate.get_future()]() noexcept {
    wait.wait();
    finished_after_group = group_gone.load();
    return 0;
  });
  std::thread owner([&] {
    gate.set_value();
    group.reset();
    // Set after reset() returns, so a task that read true would have outlived its group.
    group_gone = true;
  });
  owner.join();
  EXPECT_TRUE(group_gone);
  EXPECT_FALSE(finished_after_group);
}

}  // namespace
}  // namespace kivo::runtime
