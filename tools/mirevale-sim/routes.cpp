#include "mirevale-sim/sim_server.hpp"

namespace kivo::sim {

void install_routes(SimServer& /*server*/) {}

}  // namespace kivo::sim
