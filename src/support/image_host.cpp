/*
 * Returns the settings' override when there is one, and otherwise an origin worked out on first
 * use and kept for later calls.
 */
#include "support/image_host.hpp"

#include <cstdlib>

#include "support/cloud_base.hpp"
#include "support/settings.hpp"

namespace kivo::config {

std::string image_host_origin() {
  if (const auto& override_origin = settings().cloud.image_host_override)
    return *override_origin;
  static const std::string origin = base_from_environment(
      std::getenv(std::string(kImageHostVariable).c_str()), kDefaultImageHostOrigin);
  return origin;
}

}  // namespace kivo::config
