#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace kivo::sim {

// A string member of a JSON object body; none when absent, null or of another type.
inline std::optional<std::string> text_field(const json& body, std::string_view key) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace kivo::sim
