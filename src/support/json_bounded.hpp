#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace kivo {

// Nesting deeper than any answer a peer sends on purpose; beyond it a text is refused as not
// JSON, so that copying or printing the value can never exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text leniently (later duplicates win), refusing arrays and objects nested deeper
// than max_depth. None on bad or too deeply nested JSON.
std::optional<json> parse_json_bounded(std::string_view text,
                                       std::size_t max_depth = kMaxJsonDepth);

}  // namespace kivo
