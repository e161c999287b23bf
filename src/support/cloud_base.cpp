#include "support/cloud_base.hpp"

#include <cstdlib>

#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::config {

std::string base_from_environment(const char* env_value, std::string_view fallback) {
  if (env_value == nullptr || !text::is_valid_utf8(env_value))
    return std::string(fallback);
  std::string_view base = text::trim(env_value);
  // White space left before a stripped slash stays: only the slashes go.
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  if (base.empty())
    return std::string(fallback);
  return std::string(base);
}

std::string compute_cloud_api_base(const char* env_value) {
  return base_from_environment(env_value, kDefaultCloudApiBase);
}

std::string cloud_api_base() {
  if (const auto& override_base = settings().cloud.cloud_base_override)
    return *override_base;
  // A function-local static: computed once, even when several threads ask first at once.
  static const std::string base =
      compute_cloud_api_base(std::getenv(std::string(kCloudApiBaseVariable).c_str()));
  return base;
}

}  // namespace kivo::config
