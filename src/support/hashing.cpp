/*
 * Computes SHA-2 digests through OpenSSL, and a keyed SipHash and an unkeyed FNV-1a directly, with
 * helpers for hexadecimal text. The digests are raw bytes, which hex_lower can spell out; hex16
 * does the same for a 64-bit number.
 */
#include "support/hashing.hpp"

#include <openssl/evp.h>

#include <bit>
#include <cstring>

namespace kivo::hashing {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::array<std::uint8_t, 48> sha384(std::string_view bytes) {
  std::array<std::uint8_t, 48> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr);
  return digest;
}

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // The order is part of the algorithm: each step uses values changed by earlier ones.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Builds the number from the highest byte down, so the result is the same on any host byte order.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8)
    s.absorb(load_le64(p + i));
  // The top byte holds the length modulo 256 and the 0 to 7 remaining bytes fill in from the
  // bottom: "abc" gives 0x0300000000636261. This word is absorbed even when nothing remains.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - full));
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    // XOR before multiply is what makes this FNV-1a; swapped, the hashes would differ.
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Gives -1 for anything but a hexadecimal digit, so test the result before combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string hex16(std::uint64_t value) {
  std::string out(16, '0');
  static constexpr char kDigits[] = "0123456789abcdef";
  // Fills from the last digit back and keeps leading zeros: 0x1f gives "000000000000001f".
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[i] = kDigits[value & 15];
  return out;
}

}  // namespace kivo::hashing
