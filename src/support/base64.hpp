#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::base64 {

// Standard alphabet with padding.
std::string encode(std::string_view bytes);
// Strict: canonical padding required, no white space, no non-zero left-over bits.
std::optional<std::string> decode(std::string_view text);
// URL-safe alphabet without padding; a padding character or non-zero left-over bits fail.
std::optional<std::string> decode_url_nopad(std::string_view text);
std::string encode_url_nopad(std::string_view bytes);

}  // namespace kivo::base64
