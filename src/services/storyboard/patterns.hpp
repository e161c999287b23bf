#pragma once

#include <string>
#include <string_view>

namespace kivo::storyboard {

// RE2's \s knows only ASCII; the answers and scripts use full-width and other Unicode blanks,
// so patterns spell the 25 White_Space code points out as this class.
inline constexpr std::string_view kUnicodeSpaceClass =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

// Replaces every "\s" of a pattern with the Unicode class.
std::string with_unicode_spaces(std::string_view pattern);

}  // namespace kivo::storyboard
