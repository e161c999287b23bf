#pragma once

#include <string_view>
#include <vector>

#include "services/storyboard/drafts.hpp"

namespace kivo::storyboard {

// The film acts of an answer written as a Markdown shot list: act headings with "幕", shot
// headings with "镜号" or a numbered "镜头", and bold field lines ("**画面**：..."). Acts
// without a shot that shows something are left out.
std::vector<ActDraft> extract_acts(std::string_view answer);

}  // namespace kivo::storyboard
