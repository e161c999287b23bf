#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "mirevale-sim/sim_server.hpp"

namespace kivo::sim {

// The state a feature's routes share, found again from its stand-in by the faults tests script.
template <class State>
class PerServer {
 public:
  void add(const SimServer& server, const std::shared_ptr<State>& state) {
    std::lock_guard lock(mutex_);
    by_server_[&server] = state;
  }
  // Throws std::logic_error naming `what` when the stand-in has no such routes.
  std::shared_ptr<State> of(const SimServer& server, const std::string& what) {
    std::lock_guard lock(mutex_);
    const auto it = by_server_.find(&server);
    auto state = it == by_server_.end() ? nullptr : it->second.lock();
    if (!state)
      throw std::logic_error("the stand-in has no " + what);
    return state;
  }

 private:
  std::mutex mutex_;
  std::map<const SimServer*, std::weak_ptr<State>> by_server_;
};

}  // namespace kivo::sim
