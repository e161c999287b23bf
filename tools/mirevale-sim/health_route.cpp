/*
 * Answers the health check with a fixed "ok", without asking for a sign-in.
 */
#include "mirevale-sim/route_installers.hpp"

namespace kivo::sim {

void install_health_route(SimServer& server) {
  server.route("GET", "/health", [](const SimRequest&) {
    return SimReply::json_reply(200, {{"status", "ok"}});
  });
}

}  // namespace kivo::sim
