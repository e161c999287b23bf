#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kivo::db {

// A BLOB parameter or column, kept apart from text so that binding never guesses.
struct Blob {
  std::vector<std::uint8_t> bytes;

  Blob() = default;
  explicit Blob(std::span<const std::uint8_t> b) : bytes(b.begin(), b.end()) {}

  bool operator==(const Blob&) const = default;
};

}  // namespace kivo::db
