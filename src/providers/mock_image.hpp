#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/image_provider.hpp"

namespace kivo::mock {

// The size of the offline placeholder for an aspect text, matched exactly ("16:9" ->
// "2848x1600"); none for any other text.
std::optional<std::string_view> aspect_to_size(std::string_view aspect);

// "&", then "<", then ">" replaced by their entities; quotation marks are left alone.
std::string escape(std::string_view text);

// Text safe inside an SVG element: code points XML forbids dropped (invalid UTF-8 becomes
// U+FFFD), then escaped.
std::string xml_text(std::string_view text);

// Draws the offline stand-in for a generated picture: an SVG showing the aspect, the size and
// the start of the prompt. Never fails and touches nothing outside.
class MockImageProvider final : public providers::ImageProvider {
 public:
  providers::GeneratedImage generate(std::string_view prompt,
                                     const providers::ImageGenParams& params) override;
};

}  // namespace kivo::mock
