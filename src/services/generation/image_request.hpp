#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/image_provider.hpp"

namespace kivo::generation {

// The one way the core obtains a generated picture. With a non-empty token the cloud draws it;
// without one (absent or empty) an offline placeholder is drawn and nothing is sent. Touches no
// workspace: the caller stores the result. Throws AppError.
providers::GeneratedImage generate_image(const std::optional<std::string>& token,
                                         std::string_view prompt,
                                         const providers::ImageGenParams& params);

}  // namespace kivo::generation
