#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "services/storyboard/drafts.hpp"

namespace kivo::storyboard {

// The comic acts of an answer {"acts": ["...", ...]} (or a bare array), also when fenced or
// wrapped in prose. Blank and non-text acts are skipped; nothing readable gives an empty list.
std::vector<ShotDraft> extract_comic_acts(std::string_view answer);

// The film acts of a JSON answer, also when fenced, wrapped in prose, cut off in the middle or
// keyed with the Chinese field names. Acts without a shot are left out.
std::vector<ActDraft> extract_acts_json(std::string_view answer);

// One shot object, as JSON text; none when it has no visual text or is not an object.
std::optional<VideoShotDraft> shot_from(std::string_view shot_json);

}  // namespace kivo::storyboard
