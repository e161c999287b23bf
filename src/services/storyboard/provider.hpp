#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "providers/cloud_llm.hpp"
#include "providers/mock_llm.hpp"

namespace kivo::storyboard {

// The storyboard split's language model: the cloud with a login, canned answers without.
class LlmProviderImpl : public providers::LlmProvider {
 public:
  using Cloud = cloud_llm::CloudLlmProvider;
  using Mock = mock_llm::MockLlmProvider;

  // Mock when the token is absent or the empty text; a token of blanks still goes to the cloud.
  static LlmProviderImpl for_token(std::optional<std::string_view> token);

  bool is_cloud() const { return std::holds_alternative<Cloud>(provider_); }

  std::string complete(const std::vector<providers::Message>& messages,
                       const providers::LlmParams& params, std::string_view token) override;

 private:
  explicit LlmProviderImpl(std::variant<Cloud, Mock> provider) : provider_(std::move(provider)) {}

  std::variant<Cloud, Mock> provider_;
};

}  // namespace kivo::storyboard
