#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::hashing {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::array<std::uint8_t, 48> sha384(std::string_view bytes);
// SipHash-1-3 with a 128-bit key given as two little-endian 64-bit halves.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
// FNV-1a, 64 bits, over the bytes as given.
std::uint64_t fnv1a64(std::string_view bytes);

std::string hex_lower(std::string_view bytes);
// The value of one hexadecimal digit of either case; -1 for any other byte.
int hex_value(char c);
// 16 lower-case hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t value);

}  // namespace kivo::hashing
