#pragma once

#include "mirevale-sim/sim_server.hpp"

// One installer per feature of the stand-in; install_routes calls them all.
namespace kivo::sim {

void install_health_route(SimServer& server);
void install_auth_routes(SimServer& server);
void install_llm_routes(SimServer& server);
void install_image_routes(SimServer& server);
void install_feedback_route(SimServer& server);
void install_export_quota_route(SimServer& server);
void install_video_routes(SimServer& server);
void install_voice_routes(SimServer& server);
void install_update_routes(SimServer& server);

}  // namespace kivo::sim
