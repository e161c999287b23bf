#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

// What a JSON value counts as, shared by the readers of command arguments and of stored records:
// each gives none for a value of another type, and the reader words the refusal.
namespace kivo::json_values {

// The value under the key of an object; none when absent or when the value is no object.
const json* member(const json& object, std::string_view key);

std::optional<std::string> as_text(const json& v);
std::optional<bool> as_flag(const json& v);
// An integer from 0 to 2^64 - 1.
std::optional<std::uint64_t> as_whole(const json& v);
// An integer from -2^63 to 2^63 - 1.
std::optional<std::int64_t> as_signed(const json& v);
std::optional<double> as_real(const json& v);
std::optional<std::vector<std::string>> as_text_list(const json& v);

}  // namespace kivo::json_values
