#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace kivo::storyboard {

// The lines of a text split at "\n", each without a "\r" before its break.
std::vector<std::string_view> split_lines(std::string_view text);

// The text without the scalar values at either end for which strip(c) holds.
std::string_view strip_scalars(std::string_view text, const std::function<bool(char32_t)>& strip);

bool contains(std::string_view text, std::string_view part);

}  // namespace kivo::storyboard
