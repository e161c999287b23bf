#pragma once

#include "providers/llm_provider.hpp"

namespace kivo::mock_llm {

// Canned answers for runs without a login: a comic, a film or a shot-list storyboard, chosen by
// the phrases of the system prompt. Never fails, never touches the network.
class MockLlmProvider : public providers::LlmProvider {
 public:
  std::string complete(const std::vector<providers::Message>& messages,
                       const providers::LlmParams& params, std::string_view token) override;
};

}  // namespace kivo::mock_llm
