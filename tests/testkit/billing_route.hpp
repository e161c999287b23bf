#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mirevale-sim/sim_server.hpp"

namespace kivo::testkit {

// Takes over the stand-in's storyboard settlement endpoint: remembers every action sent and
// answers each with the status a test chose for it (200 until told otherwise). An action can be
// held: its calls are remembered on arrival and answered only once the test lets them go.
class BillingRoute {
 public:
  struct Call {
    std::string request_id;  // as sent in the path
    std::string action;      // "charge", "finish" or "void"
    bool operator==(const Call&) const = default;
  };

  explicit BillingRoute(sim::SimServer& cloud) : state_(std::make_shared<State>()) {
    cloud.route("POST",
                "/llm/storyboard/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/"
                "(charge|finish|void)",
                [state = state_](const sim::SimRequest& request) {
                  std::unique_lock lock(state->mutex);
                  state->calls.push_back({request.params[0], request.params[1]});
                  state->changed.notify_all();
                  state->changed.wait(lock,
                                      [&] { return !state->held.contains(request.params[1]); });
                  const auto it = state->failures.find(request.params[1]);
                  if (it == state->failures.end())
                    return sim::SimReply::json_reply(200, {{"request_id", request.params[0]}});
                  sim::SimReply reply;
                  reply.status = it->second.first;
                  reply.body = it->second.second;
                  return reply;
                });
  }

  // Every later call of the action answers this status and body.
  void fail(const std::string& action, int status, std::string body = "{}") {
    std::lock_guard lock(state_->mutex);
    state_->failures[action] = {status, std::move(body)};
  }
  void succeed(const std::string& action) {
    std::lock_guard lock(state_->mutex);
    state_->failures.erase(action);
  }

  void hold(const std::string& action) {
    std::lock_guard lock(state_->mutex);
    state_->held.insert(action);
  }
  void release(const std::string& action) {
    std::lock_guard lock(state_->mutex);
    state_->held.erase(action);
    state_->changed.notify_all();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::vector<Call> calls;
    std::map<std::string, std::pair<int, std::string>> failures;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kivo::testkit
