#pragma once

#include <string>
#include <string_view>

namespace kivo::config {

inline constexpr std::string_view kImageHostVariable = "KIVO_IMAGE_HOST_ORIGIN";
// The temporary image host person photos are uploaded to; its answers must lie on this origin.
inline constexpr std::string_view kDefaultImageHostOrigin = "https://img.mxapi.com";

// The image host's origin, without a trailing "/". The environment is read on the first call
// only, as for the cloud base; the settings' override, when set, wins (tests use the stand-in).
std::string image_host_origin();

}  // namespace kivo::config
