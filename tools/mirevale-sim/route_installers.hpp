#pragma once

#include <memory>

#include "mirevale-sim/billing_book.hpp"
#include "mirevale-sim/sim_server.hpp"

// One installer per feature of the stand-in; install_routes calls them all.
namespace kivo::sim {

void install_health_route(SimServer& server);
// Registration books its gifts in the credit history the billing routes list.
void install_auth_routes(SimServer& server, std::shared_ptr<BillingBook> book);
void install_llm_routes(SimServer& server);
// Images and videos are paid from the balance the billing routes keep.
void install_image_routes(SimServer& server, std::shared_ptr<BillingBook> book);
void install_feedback_route(SimServer& server);
void install_export_quota_route(SimServer& server);
void install_billing_routes(SimServer& server, std::shared_ptr<BillingBook> book);
void install_video_routes(SimServer& server, std::shared_ptr<BillingBook> book);
void install_voice_routes(SimServer& server);
void install_image_host_routes(SimServer& server);
void install_replacement_routes(SimServer& server);
void install_update_routes(SimServer& server);

}  // namespace kivo::sim
