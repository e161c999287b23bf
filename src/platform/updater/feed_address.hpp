#pragma once

#include <string>
#include <string_view>

namespace kivo::platform::updater {

// The feed this run checks. A build whose feed is a stand-in's on loopback follows the stand-in
// the run's cloud address names, when that is one on loopback too, as its pages follow the
// stand-in address stored for them: the window tests start their stand-in on any free port. A
// build for the service keeps its own feed whatever the environment says.
std::string feed_for_run(std::string_view built_in_feed, std::string_view run_cloud_base);

}  // namespace kivo::platform::updater
