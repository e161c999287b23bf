#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::replacement {

// Whole numbers as FFmpeg prints them: digits only after an optional sign ("+" for the unsigned
// form, "+" or "-" for the signed one). A lone sign, any other character or a value out of range
// gives none.
std::optional<std::uint64_t> read_unsigned(std::string_view text);
std::optional<std::int64_t> read_signed(std::string_view text);

}  // namespace kivo::replacement
