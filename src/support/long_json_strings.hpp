#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

// A JSON text with its long plain string values taken out, so a parser reads only the rest:
// JSON lexers read strings a byte at a time, a tenth of the speed of a scan for quotes, and an
// upload's Base64 or a picture's data URL is most of its text.
struct LongJsonStrings {
  // The text with each taken string value left as "".
  std::string text;
  // Each taken value by its place among all string literals of the text (keys count), in order.
  std::vector<std::pair<std::size_t, std::string>> values;
};

// Takes every string value of at least `min_bytes` that a JSON parser would read unchanged: no
// escape, no control character, valid UTF-8. Keys stay. None when nothing was taken. A text that
// is not JSON may give anything: its parse fails on what is left of it.
std::optional<LongJsonStrings> take_long_json_strings(std::string_view text, std::size_t min_bytes);

}  // namespace kivo
