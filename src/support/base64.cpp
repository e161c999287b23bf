/*
 * Converts bytes to Base64 text and back for two alphabets, the standard one with padding and the
 * URL-safe one without. Both encoders run through encode_with, which takes the alphabet and the
 * padding choice as arguments. Both decoders end in decode_symbols, which sees unpadded symbols
 * only and looks them up in a reverse table built once per alphabet. Bad input gives none, not a
 * partial result.
 */
#include "support/base64.hpp"

#include <array>
#include <cstdint>

namespace kivo::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotASymbol = 0xff;
// Every symbol's value fits these bits; kNotASymbol does not.
constexpr unsigned kSymbolBits = 0x3f;

std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table;
  table.fill(kNotASymbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // The cast matters: a plain char may be negative and would index before the table.
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits. The single byte "M" (0x4d)
    // gives n = 0x4d0000, so symbols 19 and 16, "TQ", then "==" when padding.
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
      n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2)
      out += alphabet[(n >> 6) & 63];
    if (pad)
      out.append(3 - rest, '=');
  }
  return out;
}

// Decodes unpadded symbols; refuses a lone trailing symbol and non-zero left-over bits. Four
// symbols at a time into a buffer of the final size: uploads of many MiB pass through here.
std::optional<std::string> decode_symbols(std::string_view text,
                                          const std::array<std::uint8_t, 256>& table) {
  const std::size_t tail = text.size() % 4;
  if (tail == 1)
    return std::nullopt;
  // A tail of two symbols adds one byte and a tail of three adds two, so 7 symbols decode to 3 + 2
  // = 5 bytes.
  std::string out(text.size() / 4 * 3 + (tail ? tail - 1 : 0), '\0');
  const auto symbol = [&](std::size_t i) { return table[static_cast<unsigned char>(text[i])]; };
  char* next = out.data();
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const unsigned a = symbol(i), b = symbol(i + 1), c = symbol(i + 2), d = symbol(i + 3);
    // One test covers four symbols: kNotASymbol sets bits above the low six, and they survive the
    // OR.
    if (((a | b | c | d) & ~kSymbolBits) != 0)
      return std::nullopt;
    const auto n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *next++ = static_cast<char>(n >> 16);
    *next++ = static_cast<char>(n >> 8);
    *next++ = static_cast<char>(n);
  }
  if (tail == 0)
    return out;
  const unsigned a = symbol(i), b = symbol(i + 1), c = tail == 3 ? symbol(i + 2) : 0u;
  if (((a | b | c) & ~kSymbolBits) != 0)
    return std::nullopt;
  const auto n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
  // Two symbols carry 12 bits for one byte, three carry 18 for two bytes; the spare bits must be
  // zero so that each byte string has one spelling. "TR" gives n = 0x4d1000, leaving 0x1000, and
  // is refused where "TQ" passes.
  const std::uint32_t left_over = tail == 2 ? n & 0xffff : n & 0xff;
  if (left_over != 0)
    return std::nullopt;
  *next++ = static_cast<char>(n >> 16);
  if (tail == 3)
    *next = static_cast<char>(n >> 8);
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_with(bytes, kStandard, true);
}

std::string encode_url_nopad(std::string_view bytes) {
  return encode_with(bytes, kUrlSafe, false);
}

std::optional<std::string> decode(std::string_view text) {
  static const auto table = reverse_table(kStandard);
  // Checked before the padding is stripped, so "TQ=" is refused while "TQ==" goes on as "TQ".
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::size_t padding = 0;
  // At most two are stripped; a further "=" stays in the text and fails the table lookup.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  return decode_symbols(text.substr(0, text.size() - padding), table);
}

std::optional<std::string> decode_url_nopad(std::string_view text) {
  static const auto table = reverse_table(kUrlSafe);
  return decode_symbols(text, table);
}

}  // namespace kivo::base64
