#pragma once

#include <string_view>
#include <vector>

#include "providers/llm_provider.hpp"

namespace kivo::storyboard {

// The system messages of a storyboard split. Each ends with a line break; the offline provider
// tells them apart by a phrase of each ("故事视觉化拆分专家", "影视分镜头脚本").
extern const std::string_view COMIC_SYSTEM_PROMPT;
extern const std::string_view VIDEO_SYSTEM_PROMPT;

// The film prompt for "video" projects, the comic prompt for every other type.
std::string_view system_prompt_for(std::string_view project_type);

// The two messages of a split request: the system prompt, then the script as the user message.
std::vector<providers::Message> split_messages(std::string_view project_type,
                                               std::string_view script);

}  // namespace kivo::storyboard
