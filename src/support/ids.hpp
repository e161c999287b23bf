#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// A UUID held by value, so that every text form of one id compares equal.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random_v4();
  // Accepts the standard text forms: hyphenated or 32 digits, either case, in braces, or as
  // "urn:uuid:...". None for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  std::string hyphenated() const;  // lower case, 36 characters
  std::string simple() const;      // lower case, 32 digits

  auto operator<=>(const Uuid&) const = default;
};

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

// A new random id as the pages see record ids: hyphenated lower case.
std::string new_id();
// A new random id in the 32-digit form of job ids and storage keys.
std::string new_simple_id();

}  // namespace kivo
