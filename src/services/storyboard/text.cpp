/*
 * Cuts text into views of lines and trimmed ranges without copying, so the results last only as
 * long as the text they were cut from.
 */
#include "services/storyboard/text.hpp"

#include "support/text.hpp"

namespace kivo::storyboard {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

std::string_view strip_scalars(std::string_view text, const std::function<bool(char32_t)>& strip) {
  // The starting values describe an empty range that each kept scalar widens: stripping spaces
  // from "  a b " ends with begin 2 and end 5, so "a b".
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    if (!strip(text::next_scalar(text, i))) {
      begin = std::min(begin, at);
      end = i;
    }
  }
  if (begin >= end)
    return {};
  return text.substr(begin, end - begin);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace kivo::storyboard
