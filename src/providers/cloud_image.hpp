#pragma once

#include <string>
#include <string_view>

#include "providers/image_provider.hpp"

namespace kivo::cloud {

// The cloud image request: one POST to "/images/{mode}" with the bearer token, repeated after
// 5, 15 and 30 seconds while the service answers 429. Throws AppError ("image_provider_error"
// unless the service's answer maps to one of the pages' own codes).
class CloudImageProvider final : public providers::ImageProvider {
 public:
  explicit CloudImageProvider(std::string token) : token_(std::move(token)) {}

  providers::GeneratedImage generate(std::string_view prompt,
                                     const providers::ImageGenParams& params) override;

 private:
  std::string token_;
};

// The last word of the request path for a kind: "generate", "generate-project",
// "generate-product" or "generate-character".
std::string_view image_mode(const providers::ImageKind& kind);

}  // namespace kivo::cloud
