#include "services/storyboard/json.hpp"

#include <initializer_list>
#include <string>

#include "services/storyboard/audio.hpp"
#include "support/json_bounded.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

using Keys = std::initializer_list<const char*>;

constexpr Keys kVisualKeys = {"visual", "画面内容", "画面", "画面描述", "视觉描述", "画面呈现"};
constexpr Keys kSceneKeys = {"scene", "场景设定", "场景"};
constexpr Keys kMoodKeys = {"mood", "基调与氛围", "氛围", "基调"};
constexpr Keys kShotSizeKeys = {"shot_size", "景别"};
constexpr Keys kCameraKeys = {"camera", "运镜", "镜头运动", "摄像机运动"};
constexpr Keys kAudioKeys = {"audio", "声音/台词", "声音台词", "声音", "音频"};
constexpr Keys kSfxKeys = {"sfx", "SFX", "音效"};
constexpr Keys kDialogueKeys = {"dialogue", "台词", "对白", "旁白"};
constexpr Keys kShotsKeys = {"shots", "镜头"};
constexpr Keys kTitleKeys = {"title", "幕标题", "标题"};

// The answer without blanks around it and without the Markdown fence of a code block: a
// leading "```" (or "```json") and a trailing "```", each with the blanks beside it.
std::string_view clean_answer(std::string_view answer) {
  constexpr std::string_view kFence = "```";
  std::string_view cleaned = text::trim(answer);
  if (cleaned.starts_with(kFence)) {
    cleaned.remove_prefix(kFence.size());
    if (cleaned.starts_with("json"))
      cleaned.remove_prefix(4);
  }
  if (cleaned.ends_with(kFence))
    cleaned.remove_suffix(kFence.size());
  return text::trim(cleaned);
}

// From the first opening to the last closing bracket: what a greedy "{.*}" across lines matches.
std::optional<std::string_view> span(std::string_view text, char open, char close) {
  std::size_t first = text.find(open);
  std::size_t last = text.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || last < first)
    return std::nullopt;
  return text.substr(first, last - first + 1);
}

// Follows a left-to-right scan in and out of JSON strings, so that only brackets outside them
// are counted.
class StringScan {
 public:
  // True when c is part of a string, its quotes included.
  bool takes(char c) {
    if (!inside_) {
      inside_ = c == '"';
      return inside_;
    }
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      inside_ = false;
    return true;
  }
  bool inside() const { return inside_; }

 private:
  bool inside_ = false;
  bool escaped_ = false;
};

// False when the brackets outside strings do not pair up, as in an answer cut off in the
// middle: such a text cannot be JSON, and a scan is much cheaper than a parse that fails late.
bool brackets_pair_up(std::string_view text) {
  std::string open;
  StringScan strings;
  for (const char c : text) {
    if (strings.takes(c))
      continue;
    if (c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ']' || c == '}') {
      if (open.empty() || open.back() != (c == ']' ? '[' : '{'))
        return false;
      open.pop_back();
    }
  }
  return !strings.inside() && open.empty();
}

std::optional<json> parse_whole(std::string_view text) {
  if (!brackets_pair_up(text))
    return std::nullopt;
  return parse_json_bounded(text);
}

std::optional<json> parse_span(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  return parse_whole(*text);
}

// A model that stopped in the middle leaves brackets open. Cut the text back to the last point
// where a shot or an act had just closed with 1 to 4 brackets still open, and close those.
std::optional<json> salvage_cut_off(std::string_view text) {
  constexpr std::size_t kMaxOpenAtCut = 4;
  std::string open;
  std::optional<std::size_t> cut;
  std::string closers;
  StringScan strings;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.takes(c))
      continue;
    if (c == '[' || c == '{') {
      open.push_back(c);
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
      if (!open.empty() && open.size() <= kMaxOpenAtCut) {
        cut = i + 1;
        closers.clear();
        for (auto it = open.rbegin(); it != open.rend(); ++it)
          closers.push_back(*it == '{' ? '}' : ']');
      }
    }
  }
  if (!cut)
    return std::nullopt;
  std::string repaired(text.substr(0, *cut));
  repaired += closers;
  return parse_json_bounded(repaired);
}

// The value of the first key present, whatever its type: a later alias never overrides it.
const json* first_present(const json& object, Keys keys) {
  for (const char* key : keys) {
    if (auto it = object.find(key); it != object.end())
      return &*it;
  }
  return nullptr;
}

std::string_view trimmed_string(const json* value) {
  if (value == nullptr || !value->is_string())
    return {};
  return text::trim(value->get_ref<const std::string&>());
}

std::optional<std::string> optional_text(const json* value) {
  std::string_view trimmed = trimmed_string(value);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> audio_from(const json* value) {
  if (value == nullptr)
    return std::nullopt;
  if (value->is_object())
    return format_shot_audio(trimmed_string(first_present(*value, kSfxKeys)),
                             trimmed_string(first_present(*value, kDialogueKeys)));
  if (value->is_string())
    return audio_without_bgm(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<const json*> act_values(const json& parsed) {
  std::vector<const json*> values;
  const json* list = nullptr;
  if (parsed.is_array()) {
    list = &parsed;
  } else if (parsed.is_object()) {
    if (auto it = parsed.find("acts"); it != parsed.end() && it->is_array())
      list = &*it;
    else if (parsed.contains("shots"))
      values.push_back(&parsed);
  }
  if (list != nullptr) {
    for (const auto& item : *list)
      values.push_back(&item);
  }
  return values;
}

std::vector<ActDraft> read_acts(const json& parsed) {
  std::vector<ActDraft> acts;
  for (const json* value : act_values(parsed)) {
    if (!value->is_object())
      continue;
    const json* shots = first_present(*value, kShotsKeys);
    const bool has_shot_list = shots != nullptr && shots->is_array();
    std::optional<std::string> title = optional_text(first_present(*value, kTitleKeys));
    if (title || has_shot_list) {
      ActDraft act;
      act.title = std::move(title);
      if (has_shot_list) {
        for (const auto& item : *shots) {
          if (auto shot = shot_from(item))
            act.shots.push_back(std::move(*shot));
        }
      }
      // An act written as one shot carries its visual text on the act itself.
      if (act.shots.empty()) {
        if (auto shot = shot_from(*value))
          act.shots.push_back(std::move(*shot));
      }
      act.scene = optional_text(first_present(*value, kSceneKeys));
      act.mood = optional_text(first_present(*value, kMoodKeys));
      acts.push_back(std::move(act));
    } else if (auto shot = shot_from(*value)) {
      if (acts.empty())
        acts.emplace_back();
      acts.back().shots.push_back(std::move(*shot));
    }
  }
  std::erase_if(acts, [](const ActDraft& act) { return act.shots.empty(); });
  return acts;
}

}  // namespace

std::optional<VideoShotDraft> shot_from(const json& value) {
  if (!value.is_object())
    return std::nullopt;
  std::optional<std::string> visual = optional_text(first_present(value, kVisualKeys));
  if (!visual)
    return std::nullopt;
  VideoShotDraft shot;
  shot.visual = std::move(*visual);
  shot.shot_size = trimmed_string(first_present(value, kShotSizeKeys));
  shot.camera = trimmed_string(first_present(value, kCameraKeys));
  shot.scene = optional_text(first_present(value, kSceneKeys));
  shot.mood = optional_text(first_present(value, kMoodKeys));
  shot.audio = audio_from(first_present(value, kAudioKeys));
  return shot;
}

std::vector<ShotDraft> extract_comic_acts(std::string_view answer) {
  const std::string_view cleaned = clean_answer(answer);
  std::optional<json> parsed = parse_whole(cleaned);
  if (!parsed) {
    auto object_span = span(cleaned, '{', '}');
    parsed = parse_span(object_span ? object_span : span(cleaned, '[', ']'));
  }
  if (!parsed)
    return {};

  const json* list = nullptr;
  if (parsed->is_array())
    list = &*parsed;
  else if (auto it = parsed->find("acts"); parsed->is_object() && it != parsed->end())
    list = &*it;
  if (list == nullptr || !list->is_array())
    return {};

  std::vector<ShotDraft> acts;
  for (const auto& item : *list) {
    if (std::string_view content = trimmed_string(&item); !content.empty())
      acts.push_back({std::string(content)});
  }
  return acts;
}

std::vector<ActDraft> extract_acts_json(std::string_view answer) {
  const std::string_view cleaned = clean_answer(answer);
  std::optional<json> parsed = parse_whole(cleaned);
  if (!parsed)
    parsed = parse_span(span(cleaned, '{', '}'));
  if (!parsed)
    parsed = parse_span(span(cleaned, '[', ']'));
  if (!parsed)
    parsed = salvage_cut_off(cleaned);
  if (!parsed)
    return {};
  return read_acts(*parsed);
}

}  // namespace kivo::storyboard
