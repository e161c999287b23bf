/*
 * Copies the text byte by byte, swapping markup characters for entities. Multi-byte UTF-8 passes
 * through untouched, and text already escaped is escaped again: "&lt;" becomes "&amp;lt;".
 */
#include "support/markup.hpp"

namespace kivo::markup {

std::string escape(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += in_attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kivo::markup
