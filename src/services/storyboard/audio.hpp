#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::storyboard {

// The value of a background-music label at the start of the line ("BGM：钢琴"), none when the
// line carries no such label. An empty value means the music is described on the next lines.
std::optional<std::string> bgm_value(std::string_view line);

// The text without its background-music lines and the description lines that follow an empty
// label; none when nothing is left.
std::optional<std::string> audio_without_bgm(std::string_view text);

// A shot's audio as "【音效】：<sfx>" and the dialogue on the next line, music removed.
std::optional<std::string> format_shot_audio(std::string_view sfx, std::string_view dialogue);

}  // namespace kivo::storyboard
