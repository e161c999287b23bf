#pragma once

#include <string>
#include <string_view>

namespace kivo::config {

inline constexpr std::string_view kCloudApiBaseVariable = "NEXT_PUBLIC_CLOUD_API_BASE";
inline constexpr std::string_view kDefaultCloudApiBase = "https://api.mirevale.com/api/v1";

// The base address of every cloud call, without a trailing "/". The environment is read on the
// first call only; the settings' override, when set, wins (tests point the core at the stand-in).
std::string cloud_api_base();

// The base for a given value of the environment variable (null when unset): trimmed of white
// space, every trailing "/" removed, the built-in default when nothing usable is left.
std::string compute_cloud_api_base(const char* env_value);

// The same reading of a base address from the environment, with the given default.
std::string base_from_environment(const char* env_value, std::string_view fallback);

}  // namespace kivo::config
