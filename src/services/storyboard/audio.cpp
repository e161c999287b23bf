#include "services/storyboard/audio.hpp"

#include <initializer_list>
#include <vector>

#include "services/storyboard/text.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

// A reading position in one line, for the music label below.
class LabelScan {
 public:
  explicit LabelScan(std::string_view line) : line_(line) {}

  std::size_t at() const { return at_; }
  void back_to(std::size_t at) { at_ = at; }

  // Passes over white space (any of Unicode's); true when there was some.
  bool blanks() {
    const std::size_t start = at_;
    while (at_ < line_.size()) {
      std::size_t next = at_;
      if (!text::is_white_space(text::next_scalar(line_, next)))
        break;
      at_ = next;
    }
    return at_ != start;
  }
  bool take(std::string_view mark) {
    if (!line_.substr(at_).starts_with(mark))
      return false;
    at_ += mark.size();
    return true;
  }
  bool take_any(std::initializer_list<std::string_view> marks) {
    for (std::string_view mark : marks) {
      if (take(mark))
        return true;
    }
    return false;
  }
  bool take_nocase(std::string_view word) {
    if (!text::starts_with_ascii_nocase(line_.substr(at_), word))
      return false;
    at_ += word.size();
    return true;
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// The length of a music label that starts the line ("BGM：", "- **背景音乐**：", "【配乐】",
// "[bgm]"): blanks, an optional list marker with blanks after it, optional bold, an optional
// opening bracket, the name, then a closing bracket or a colon (bold may close before it).
std::optional<std::size_t> bgm_label_length(std::string_view line) {
  LabelScan scan(line);
  scan.blanks();
  const std::size_t before_marker = scan.at();
  if (!(scan.take_any({"-", "*", "+"}) && scan.blanks()))
    scan.back_to(before_marker);
  const auto rest = [](LabelScan scan) -> std::optional<std::size_t> {
    scan.take("**");
    scan.blanks();
    scan.take_any({"【", "["});
    scan.blanks();
    if (!scan.take_nocase("bgm") && !scan.take_any({"背景音乐", "背景配乐", "配乐"}))
      return std::nullopt;
    scan.blanks();
    if (scan.take_any({"】", "]"}))
      return scan.at();
    const std::size_t before_bold = scan.at();
    if (scan.take("**")) {
      scan.blanks();
      if (scan.take_any({":", "："}))
        return scan.at();
      scan.back_to(before_bold);
    }
    if (scan.take_any({":", "："}))
      return scan.at();
    return std::nullopt;
  };
  if (auto length = rest(scan))
    return length;
  // Without the list marker, as a pattern would try next.
  if (scan.at() != before_marker) {
    scan.back_to(before_marker);
    return rest(scan);
  }
  return std::nullopt;
}

constexpr std::string_view kMusic = "乐";

// Every music label holds "乐" or the letters of "bgm", so a line with neither is answered
// without a scan.
bool may_hold_music_label(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if ((c == 'b' || c == 'B') && text::starts_with_ascii_nocase(line.substr(at), "bgm"))
      return true;
    if (c == kMusic[0] && line.substr(at).starts_with(kMusic))
      return true;
  }
  return false;
}

bool is_label_padding(char32_t c) {
  return text::is_white_space(c) || c == U'*' || c == U':' || c == U'：';
}

}  // namespace

std::optional<std::string> bgm_value(std::string_view line) {
  if (!may_hold_music_label(line))
    return std::nullopt;
  const auto length = bgm_label_length(line);
  if (!length)
    return std::nullopt;
  return std::string(strip_scalars(line.substr(*length), is_label_padding));
}

std::optional<std::string> audio_without_bgm(std::string_view text) {
  // One line, the usual case, is kept whole unless it is music.
  if (text.find('\n') == std::string_view::npos) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty() || bgm_value(text))
      return std::nullopt;
    return std::string(trimmed);
  }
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
