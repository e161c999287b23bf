#pragma once

#include <span>
#include <string_view>

namespace kivo::styles {

// An art style every workspace offers; its preview is an embedded file of "resources/styles/".
struct BuiltinStyle {
  std::string_view name;
  std::string_view preview_file;
  std::string_view prompt;
};

// The 18 built-in styles in the order they are offered.
std::span<const BuiltinStyle> builtin_styles();

}  // namespace kivo::styles
