#pragma once

#include <string>
#include <string_view>

namespace kivo::sim {

// The stand-in's content moderation: a video task whose prompt holds one of its flagged words
// fails with this refusal, in the service's own words.
inline constexpr std::string_view kModerationRefusal =
    "OutputVideoSensitiveContentDetected: 生成的视频可能包含敏感信息";

bool is_flagged(std::string_view text);

// The text with every flagged word replaced by a milder one, as a rewrite would.
std::string soften(std::string_view text);

}  // namespace kivo::sim
