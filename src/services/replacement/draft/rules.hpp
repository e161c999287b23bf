#pragma once

#include <string>

#include "services/replacement/draft/draft.hpp"

namespace kivo::replacement {

// Throws the AppError of the first rule the draft breaks: people, marking, duration and price,
// then the segment plan of a long clip.
void validate_draft(const ProjectDraft& draft);

// The project status a draft stands for: "draft", "generating", "completed" or "failed".
std::string derived_status(const ProjectDraft& draft);

}  // namespace kivo::replacement
