#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace kivo::storyboard {

// Calls visit with each line of a text split at "\n", each without a "\r" before its break.
template <typename Visit>
void each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos)
      return;
    start = end + 1;
  }
}

// The lines of each_line as a list.
std::vector<std::string_view> split_lines(std::string_view text);

// The text without the scalar values at either end for which strip(c) holds.
std::string_view strip_scalars(std::string_view text, const std::function<bool(char32_t)>& strip);

bool contains(std::string_view text, std::string_view part);

}  // namespace kivo::storyboard
