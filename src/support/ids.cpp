/*
 * Creates random UUIDs, reads them from their text forms and writes them back. Parsing reduces
 * each accepted form to 32 or 36 characters before the digits are read.
 */
#include "support/ids.hpp"

#include <uuid/uuid.h>

#include <cstring>

#include "support/hashing.hpp"

namespace kivo {
namespace {

// Does no length check: the text must have 36 characters when hyphenated, else 32.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t byte = 0; byte < 16; ++byte) {
    // These bytes follow the hyphens at text positions 8, 13, 18 and 23.
    if (hyphenated && (byte == 4 || byte == 6 || byte == 8 || byte == 10)) {
      if (text[pos] != '-')
        return std::nullopt;
      ++pos;
    }
    const int hi = hashing::hex_value(text[pos]);
    const int lo = hashing::hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    id.bytes[byte] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  return id;
}

}  // namespace

Uuid Uuid::random_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  Uuid id;
  std::memcpy(id.bytes.data(), raw, 16);
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // 45 is the 9-character prefix plus 36, so only the hyphenated form can follow it.
  if (text.size() == 45 && text.substr(0, kUrn.size()) == kUrn) {
    text.remove_prefix(kUrn.size());
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() == 36)
    return parse_digits(text, true);
  if (text.size() == 32)
    return parse_digits(text, false);
  return std::nullopt;
}

std::string Uuid::simple() const {
  return hashing::hex_lower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string Uuid::hyphenated() const {
  std::string s = simple();
  // Inserted from the back, so earlier insertions do not shift later positions.
  for (std::size_t at : {20u, 16u, 12u, 8u})
    s.insert(at, 1, '-');
  return s;
}

// Hashes the same 16 bytes that equality compares.
std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  return static_cast<std::size_t>(
      hashing::fnv1a64({reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()}));
}

std::string new_id() {
  return Uuid::random_v4().hyphenated();
}
std::string new_simple_id() {
  return Uuid::random_v4().simple();
}

}  // namespace kivo
