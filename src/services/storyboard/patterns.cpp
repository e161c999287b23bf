/*
 * Copies each backslash together with the character after it, so in "\\s" the escaped backslash
 * stays whole and its "s" is not taken for a blank.
 */
#include "services/storyboard/patterns.hpp"

namespace kivo::storyboard {

std::string with_unicode_spaces(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's')
        out += kUnicodeSpaceClass;
      else
        out.append(pattern.substr(i, 2));
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace kivo::storyboard
