#include "services/generation/image_request.hpp"

#include "providers/cloud_image.hpp"
#include "providers/mock_image.hpp"

namespace kivo::generation {

providers::GeneratedImage generate_image(const std::optional<std::string>& token,
                                         std::string_view prompt,
                                         const providers::ImageGenParams& params) {
  // A token of blanks is still a token: the service decides whether it is valid.
  if (!token || token->empty())
    return mock::MockImageProvider{}.generate(prompt, params);
  return cloud::CloudImageProvider{*token}.generate(prompt, params);
}

}  // namespace kivo::generation
