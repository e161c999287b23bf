#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::replacement {

// A record of the feature that does not read: the caller decides what the user is told.
class UnreadableRecord : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the keys of one JSON object of the feature's records. Unknown keys are ignored; every
// reader throws UnreadableRecord naming the key when its value does not fit. What a value counts
// as is the command arguments' rule (support/json_values.hpp); only the refusal is the feature's.
class ObjectReader {
 public:
  ObjectReader(const json& value, std::string_view what);

  const json* find(std::string_view key) const;
  // The key's value, absent or null giving none.
  const json* optional(std::string_view key) const;
  const json& required(std::string_view key) const;

  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  Uuid uuid(std::string_view key) const;
  std::optional<Uuid> optional_uuid(std::string_view key) const;

  [[noreturn]] void refuse(std::string_view key, std::string_view expected) const;

 private:
  const json& object_;
  std::string what_;
};

std::uint32_t read_u32(const json& value, std::string_view what);
std::uint64_t read_u64(const json& value, std::string_view what);
// A whole JSON document; a repeated key, or anything but white space after it, fails.
json parse_document(std::string_view text);

}  // namespace kivo::replacement
