#include "services/storyboard/text.hpp"

#include "support/text.hpp"

namespace kivo::storyboard {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      return lines;
    start = end + 1;
  }
}

std::string_view strip_scalars(std::string_view text, const std::function<bool(char32_t)>& strip) {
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
