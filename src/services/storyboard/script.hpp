#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/storyboard/drafts.hpp"

namespace kivo::storyboard {

inline constexpr std::size_t kMaxScriptScalars = 5000;

// Throws AppError ("error") when the script has more than 5000 characters.
void validate_script_length(std::string_view script);

// The non-blank lines of a text, trimmed; the whole text trimmed when there is none.
std::vector<std::string> naive_split(std::string_view text);

// A film made of the script's sentences, five shots to an act, when no answer could be read.
std::vector<ActDraft> fallback_acts(std::string_view script);

}  // namespace kivo::storyboard
