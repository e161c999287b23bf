#pragma once

#include "providers/llm_provider.hpp"

namespace kivo::cloud_llm {

// The cloud language model. Holds nothing: every call makes its own exchange.
class CloudLlmProvider : public providers::LlmProvider {
 public:
  // One request to "/llm/chat", or "/llm/storyboard" when the params carry storyboard ids.
  // No retry: an answer may have taken the model minutes.
  std::string complete(const std::vector<providers::Message>& messages,
                       const providers::LlmParams& params, std::string_view token) override;
};

// The settlement steps of a billed storyboard request.
enum class BillingAction {
  charge,       // a usable storyboard was read from the answer
  finish,       // the storyboard was saved
  void_charge,  // the storyboard was abandoned ("void")
};

// Tells the cloud how a storyboard request ended. Two attempts of 4 s at most; the second only
// after no reply or a server error. Throws AppError on failure.
void storyboard_billing(const Uuid& request_id, std::string_view token, BillingAction action);

}  // namespace kivo::cloud_llm
