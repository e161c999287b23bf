#pragma once

#include <string>
#include <string_view>

namespace kivo::markup {

// Escapes "&", "<" and ">" for XML or HTML text; `in_attribute` also escapes the double quote.
std::string escape(std::string_view text, bool in_attribute = false);

}  // namespace kivo::markup
