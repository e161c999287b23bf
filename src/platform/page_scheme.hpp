#pragma once

#include <webkit2/webkit2.h>

#include "platform/app_config.hpp"
#include "platform/page_files.hpp"

namespace kivo::platform {

// Serves the embedded pages at scheme://host/ (the app's origin). `pages` outlives the context.
void register_page_scheme(WebKitWebContext* context, const AppConfig::Pages& origin,
                          const PageFiles& pages);

}  // namespace kivo::platform
