/*
 * Reads typed values out of parsed JSON by testing the stored type before converting, so a
 * mismatch gives an empty result instead of nlohmann's type exception.
 */
#include "support/json_values.hpp"

#include <limits>

namespace kivo::json_values {

const json* member(const json& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> as_text(const json& v) {
  if (!v.is_string())
    return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> as_flag(const json& v) {
  if (!v.is_boolean())
    return std::nullopt;
  return v.get<bool>();
}

std::optional<std::uint64_t> as_whole(const json& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a value built in code may hold 5 as
  // signed, and it is accepted here.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> as_signed(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 2^63 fits the unsigned type but not the signed one, so it is refused instead of turning
    // negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer())
    return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> as_real(const json& v) {
  if (!v.is_number())
    return std::nullopt;
  return v.get<double>();
}

std::optional<std::vector<std::string>> as_text_list(const json& v) {
  if (!v.is_array())
    return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& entry : v) {
    // One entry of another type refuses the whole list, while an empty array gives an empty list.
    if (!entry.is_string())
      return std::nullopt;
    out.push_back(entry.get<std::string>());
  }
  return out;
}

}  // namespace kivo::json_values
