/*
 * Turns project names into names for exported files. One pass over the characters drops separators
 * and rejoins the remaining parts with single spaces; the two builders then add their fixed
 * suffix.
 */
#include "services/video/film/file_names.hpp"

#include "support/text.hpp"

namespace kivo::video {
namespace {

bool is_separator(char32_t c) {
  switch (c) {
    case U' ':
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return text::is_white_space(c);
  }
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const char32_t c = text::next_scalar(name, i);
    if (is_separator(c)) {
      // Only noted here and written before the next kept character, so leading and trailing runs
      // vanish: " A / B " gives "A B".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space)
      out += ' ';
    // The bytes as given, so even an invalid byte is kept rather than rewritten.
    out.append(name.substr(start, i - start));
    pending_space = false;
  }
  out.resize(text::trim_end(out).size());
  if (out.empty())
    return "未命名";
  return out;
}

std::string segment_file_name(std::string_view project_name, std::int64_t group_index) {
  // Unsigned, so the largest index still gets its successor.
  std::string number = group_index >= 0
                           ? std::to_string(static_cast<std::uint64_t>(group_index) + 1)
                           : std::to_string(group_index + 1);
  // Index 0 gives "1" and then "01"; index 99 gives "100" and stays as it is.
  if (number.size() < 2)
    number.insert(0, 2 - number.size(), '0');
  return sanitize_filename(project_name) + "-第" + number + "段.mp4";
}

std::string film_file_name(std::string_view project_name) {
  return sanitize_filename(project_name) + "-成片.mp4";
}

}  // namespace kivo::video
