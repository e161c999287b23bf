#include "support/long_json_strings.hpp"

#include <cstdint>
#include <cstring>

#include "support/text.hpp"

namespace kivo {
namespace {

constexpr std::uint64_t kEveryByte(std::uint8_t b) {
  return 0x0101010101010101ull * b;
}

// No byte below 0x20 (JSON refuses them raw in strings) and valid UTF-8; eight bytes at a time
// while the text is printable ASCII, as Base64 and data URLs are.
bool is_plain_string(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    const bool high = (word & kEveryByte(0x80)) != 0;
    const bool control = ((word - kEveryByte(0x20)) & ~word & kEveryByte(0x80)) != 0;
    if (high || control)
      break;
  }
  const std::string_view rest = s.substr(i);
  for (const char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20)
      return false;
  }
  return text::is_valid_utf8(rest);
}

struct Literal {
  std::size_t close;  // the closing quote
  bool escaped;
};

// The string literal whose opening quote is at `open`; none when it never closes.
std::optional<Literal> literal_at(std::string_view text, std::size_t open) {
  bool escaped = false;
  std::size_t from = open + 1;
  while (true) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos)
      return std::nullopt;
    const std::size_t backslash = text.substr(from, quote - from).find('\\');
    if (backslash == std::string_view::npos)
      return Literal{quote, escaped};
    escaped = true;
    from += backslash + 2;
  }
}

bool is_key(std::string_view text, std::size_t close) {
  const std::size_t next = text.find_first_not_of(" \t\r\n", close + 1);
  return next != std::string_view::npos && text[next] == ':';
}

}  // namespace

std::optional<LongJsonStrings> take_long_json_strings(std::string_view text,
                                                      std::size_t min_bytes) {
  LongJsonStrings out;
  std::size_t copied = 0;
  std::size_t from = 0;
  for (std::size_t place = 0;; ++place) {
    const std::size_t open = text.find('"', from);
    if (open == std::string_view::npos)
      break;
    const auto literal = literal_at(text, open);
    if (!literal)
      break;
    const std::string_view content = text.substr(open + 1, literal->close - open - 1);
    if (content.size() >= min_bytes && !literal->escaped && !is_key(text, literal->close) &&
        is_plain_string(content)) {
      out.text.append(text.substr(copied, open - copied)).append("\"\"");
      out.values.emplace_back(place, std::string(content));
      copied = literal->close + 1;
    }
    from = literal->close + 1;
  }
  if (out.values.empty())
    return std::nullopt;
  out.text.append(text.substr(copied));
  return out;
}

}  // namespace kivo
