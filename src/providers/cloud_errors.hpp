#pragma once

#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace kivo::cloud {

// Turns a failed cloud reply into the error the pages see. The recognised cloud codes become the
// pages' own vocabulary; anything else keeps the server's sentence or falls back to the caller's.
AppError map_cloud_error(std::uint16_t status, std::string_view body,
                         std::string_view fallback_message, std::string_view fallback_code);

}  // namespace kivo::cloud
