#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::text {

// Number of Unicode scalar values; invalid UTF-8 bytes count one each.
std::size_t scalar_count(std::string_view s);
// The longest prefix of at most max_scalars scalar values, never cutting a character.
std::string_view take_scalars(std::string_view s, std::size_t max_scalars);
// Trims the 25 code points of Unicode White_Space at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);
bool is_white_space(char32_t c);
// Unicode general category Cc.
bool is_control(char32_t c);
// Whether the UTF-8 text holds a control character (Cc: NUL to U+001F, DEL, U+0080 to U+009F);
// a byte that is not UTF-8 counts as one.
bool has_control_character(std::string_view s);
// Unicode Alphabetic property (ICU).
bool is_alphabetic(char32_t c);
bool is_valid_utf8(std::string_view s);

// Decodes one scalar at s[i], advancing i; an invalid byte yields U+FFFD and advances by one.
char32_t next_scalar(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// The bytes as valid UTF-8: each invalid byte becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);
std::string to_lower_ascii(std::string_view s);
// The lines of a text: each ends at "\n", a "\r" before it dropped; a final "\n" starts no
// further line.
std::vector<std::string_view> lines(std::string_view s);
// Compare as HTTP compares names and tokens: A-Z match a-z, every other byte only itself.
bool equals_ascii_nocase(std::string_view a, std::string_view b);
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix);
// Without HTTP's optional white space (spaces and tabs) at both ends.
std::string_view trim_ows(std::string_view s);

}  // namespace kivo::text
