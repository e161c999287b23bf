#pragma once

#include "mirevale-sim/sim_server.hpp"
#include "support/json.hpp"

namespace kivo::sim {

// The prices every account pays, in credits (fen).
const json& pricing();

// The account's credits with the service's current prices, as "/auth/me" and
// "/billing/entitlement" give them.
json entitlement_record(const Account& account);

}  // namespace kivo::sim
