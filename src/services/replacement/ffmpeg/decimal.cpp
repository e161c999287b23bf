/*
 * Parses whole decimal numbers strictly. The two public functions strip the sign, and the shared
 * template demands digits to the very end.
 */
#include "services/replacement/ffmpeg/decimal.hpp"

#include <charconv>

namespace kivo::replacement {
namespace {

template <class Number>
std::optional<Number> read_digits(std::string_view digits, bool negative) {
  // from_chars would accept a minus of its own, so this check is what refuses "+-5" and "--5".
  if (digits.empty() || digits.front() < '0' || digits.front() > '9')
    return std::nullopt;
  // from_chars reads the minus sign itself, so a negative number is parsed with it in place.
  const char* first = negative ? digits.data() - 1 : digits.data();
  Number value{};
  const auto [end, ec] = std::from_chars(first, digits.data() + digits.size(), value);
  // Refuses trailing characters, as in "12a", and values out of range.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  return read_digits<std::uint64_t>(text, false);
}

std::optional<std::int64_t> read_signed(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+'))
    text.remove_prefix(1);
  // Because the sign is parsed with the digits, -9223372036854775808 is read, though its positive
  // counterpart would overflow.
  return read_digits<std::int64_t>(text, negative);
}

}  // namespace kivo::replacement
