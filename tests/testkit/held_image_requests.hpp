#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "mirevale-sim/sim_server.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {

// Keeps every plain image request of the stand-in waiting until the test lets some through, so
// a test can look at what waits for them while they are on their way, and knows how many were
// waiting at once at most. Lets everything through when it goes.
class HeldImageRequests {
 public:
  explicit HeldImageRequests(sim::SimServer& cloud) : state_(std::make_shared<State>()) {
    cloud.route("POST", "/images/generate", [state = state_](const sim::SimRequest&) {
      std::unique_lock lock(state->mutex);
      ++state->arrived;
      state->most_waiting = std::max(state->most_waiting, state->arrived - state->passed);
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->passed < state->allowed; });
      ++state->passed;
      sim::SimReply reply;
      reply.body = testkit::png(testkit::solid(16, 16, {30, 120, 200}));
      reply.content_type = "image/png";
      return reply;
    });
  }
  ~HeldImageRequests() { release(1 << 20); }
  HeldImageRequests(const HeldImageRequests&) = delete;
  HeldImageRequests& operator=(const HeldImageRequests&) = delete;

  void release(int count) {
    std::lock_guard lock(state_->mutex);
    state_->allowed += count;
    state_->changed.notify_all();
  }
  int arrived() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrived;
  }
  int most_waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->most_waiting;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int passed = 0;
    int allowed = 0;
    int most_waiting = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kivo::testkit
