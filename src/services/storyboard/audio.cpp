#include "services/storyboard/audio.hpp"

#include <re2/re2.h>

#include <vector>

#include "services/storyboard/patterns.hpp"
#include "services/storyboard/text.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

const RE2& bgm_label() {
  static const RE2 re(with_unicode_spaces(
      R"((?i)^\s*(?:[-*+]\s+)?(?:\*\*)?\s*(?:【|\[)?\s*(?:bgm|背景音乐|背景配乐|配乐)\s*(?:】|\]|(?:\*\*\s*)?[:：]))"));
  return re;
}

// Every music label the pattern knows holds "乐" or the letters of "bgm", so a line with
// neither is answered without running the pattern.
bool may_hold_music_label(std::string_view line) {
  if (contains(line, "乐"))
    return true;
  for (std::size_t at = line.find_first_of("bB"); at != std::string_view::npos;
       at = line.find_first_of("bB", at + 1)) {
    if (text::starts_with_ascii_nocase(line.substr(at), "bgm"))
      return true;
  }
  return false;
}

bool is_label_padding(char32_t c) {
  return text::is_white_space(c) || c == U'*' || c == U':' || c == U'：';
}

}  // namespace

std::optional<std::string> bgm_value(std::string_view line) {
  re2::StringPiece match;
  if (!may_hold_music_label(line) ||
      !bgm_label().Match(line, 0, line.size(), RE2::ANCHOR_START, &match, 1))
    return std::nullopt;
  return std::string(strip_scalars(line.substr(match.size()), is_label_padding));
}

std::optional<std::string> audio_without_bgm(std::string_view text) {
  std::vector<std::string_view> kept;
  bool in_music_block = false;
  for (std::string_view line : split_lines(text)) {
    if (auto value = bgm_value(line)) {
      in_music_block = value->empty();
      continue;
    }
    std::string_view rest = text::trim(line);
    rest.remove_prefix(std::min(rest.find_first_not_of("*+-"), rest.size()));
    rest = text::trim_start(rest);
    // A label of its own ("旁白：", "【音效】") always ends a music description.
    if (rest.empty() || rest.starts_with("【") || rest.starts_with("[") ||
        rest.find(':') != std::string_view::npos || rest.find("：") != std::string_view::npos) {
      kept.push_back(line);
      in_music_block = false;
    } else if (!in_music_block) {
      kept.push_back(line);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i)
      joined += '\n';
    joined += kept[i];
  }
  std::string_view trimmed = text::trim(joined);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> format_shot_audio(std::string_view sfx, std::string_view dialogue) {
  std::string out;
  if (auto effects = audio_without_bgm(sfx))
    out = "【音效】：" + *effects;
  if (auto spoken = audio_without_bgm(dialogue)) {
    if (!out.empty())
      out += '\n';
    out += *spoken;
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

}  // namespace kivo::storyboard
