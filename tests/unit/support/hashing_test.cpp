#include "support/hashing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kivo {
namespace {

// The reference revision of an image project: count as 64-bit little endian, then each entry
// followed by 0xFF, under SipHash-1-3 with a zero key.
std::string revision_of(const std::vector<std::string>& entries) {
  std::string bytes;
  std::uint64_t n = entries.size();
  for (int i = 0; i < 8; ++i)
    bytes += static_cast<char>((n >> (8 * i)) & 0xff);
  for (const auto& e : entries) {
    bytes += e;
    bytes += '\xff';
  }
  return hashing::hex16(hashing::siphash13(bytes));
}

TEST(SipHash13, KnownRevisionVectors) {
  EXPECT_EQ(revision_of({}), "bd60acb658c79e45");
  EXPECT_EQ(revision_of({"a"}), "80903a464d365419");
  EXPECT_EQ(revision_of({"a", "b"}), "12fd23afeb13a092");
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(hashing::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(hashing::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(Sha384, Abc) {
  const auto d = hashing::sha384("abc");
  EXPECT_EQ(hashing::hex_lower({reinterpret_cast<const char*>(d.data()), d.size()}),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
}

}  // namespace
}  // namespace kivo
