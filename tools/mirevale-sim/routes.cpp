#include "mirevale-sim/route_installers.hpp"
#include "mirevale-sim/sim_server.hpp"

namespace kivo::sim {

void install_routes(SimServer& server) {
  install_health_route(server);
  install_auth_routes(server);
  install_llm_routes(server);
  install_image_routes(server);
  install_feedback_route(server);
  install_export_quota_route(server);
  install_video_routes(server);
  install_voice_routes(server);
  install_update_routes(server);
}

}  // namespace kivo::sim
