#pragma once

#include <spdlog/spdlog.h>

namespace kivo::log {

// The core's logger. It has no sink, so diagnostics stay silent unless a test attaches one.
// Never pass a token or an Authorization header to it.
spdlog::logger& core();

}  // namespace kivo::log
