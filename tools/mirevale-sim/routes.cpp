/*
 * Gives a server its default endpoints. The auth, image, billing and video installers share one
 * BillingBook, whose file path comes from data_dir(), so the server must have started before this
 * is called.
 */
#include <memory>

#include "mirevale-sim/route_installers.hpp"
#include "mirevale-sim/sim_server.hpp"

namespace kivo::sim {

void install_routes(SimServer& server) {
  auto book = std::make_shared<BillingBook>(server, server.data_dir() / "billing.json");
  install_health_route(server);
  install_auth_routes(server, book);
  install_llm_routes(server);
  install_image_routes(server, book);
  install_feedback_route(server);
  install_export_quota_route(server);
  install_billing_routes(server, book);
  install_video_routes(server, book);
  install_voice_routes(server);
  install_image_host_routes(server);
  install_replacement_routes(server);
  install_update_routes(server);
}

}  // namespace kivo::sim
