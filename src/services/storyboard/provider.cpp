/*
 * Chooses between the cloud and the canned answers once, from the token; std::visit then hands
 * each request to whichever is held, so callers use both alike.
 */
#include "services/storyboard/provider.hpp"

namespace kivo::storyboard {

LlmProviderImpl LlmProviderImpl::for_token(std::optional<std::string_view> token) {
  if (!token || token->empty())
    return LlmProviderImpl(Mock{});
  return LlmProviderImpl(Cloud{});
}

std::string LlmProviderImpl::complete(const std::vector<providers::Message>& messages,
                                      const providers::LlmParams& params, std::string_view token) {
  return std::visit([&](auto& provider) { return provider.complete(messages, params, token); },
                    provider_);
}

}  // namespace kivo::storyboard
