#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ids.hpp"

namespace kivo::providers {

// One chat message; the system sends only "system" and "user" roles.
struct Message {
  std::string role;
  std::string content;

  bool operator==(const Message&) const = default;
};

enum class ResponseFormat { json_object, text };

// Present on a billed storyboard request, settled later under the same request id.
struct StoryboardIds {
  Uuid request_id;
  Uuid project_id;
};

struct LlmParams {
  std::optional<double> temperature{};  // 0.6 is sent when absent
  std::optional<StoryboardIds> storyboard{};
  ResponseFormat response_format = ResponseFormat::json_object;
};

// The language model: messages in, answer text out. Failures are thrown as AppError.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  virtual std::string complete(const std::vector<Message>& messages, const LlmParams& params,
                               std::string_view token) = 0;
};

}  // namespace kivo::providers
