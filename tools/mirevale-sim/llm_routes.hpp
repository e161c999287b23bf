#pragma once

#include <functional>

#include "mirevale-sim/act_rewriter.hpp"
#include "mirevale-sim/sim_server.hpp"

namespace kivo::sim {

// Test control: from now on act rewrites asked of /llm/chat are answered broken as the fault
// names, each after `before_answer` has run (a gate the test opens, as a model taking its time).
// Other chats are answered as before.
void answer_rewrites_with(SimServer& server, RewriteFault fault,
                          std::function<void()> before_answer = {});

}  // namespace kivo::sim
