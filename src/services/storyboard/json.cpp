#include "services/storyboard/json.hpp"

#include <simdjson.h>

#include <array>
#include <initializer_list>
#include <new>
#include <string>

#include "services/storyboard/audio.hpp"
#include "support/json_bounded.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

using Keys = std::initializer_list<const char*>;
using Element = simdjson::dom::element;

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

// Answers are read straight off the text, without building a tree of values: the reader takes
// exactly JSON (nothing after the value, at most kMaxJsonDepth levels) as the lenient reader of
// support/ does, and a key given twice reads as its last value there as here.
class Reader {
 public:
  // Copied once with the padding the reader needs; every part read later lies inside it.
  explicit Reader(std::string_view text) : text_(text.data(), text.size()), start_(text.data()) {
    // The depth is set here; the capacity grows with the first longer text.
    constexpr std::size_t kFirstCapacity = 64 << 10;
    if (parser_.allocate(kFirstCapacity, kMaxJsonDepth) != simdjson::SUCCESS)
      throw std::bad_alloc();
  }

  // A part of the text given at construction.
  std::optional<Element> parse_part(std::optional<std::string_view> part) {
    if (!part)
      return std::nullopt;
    const auto offset = static_cast<std::size_t>(part->data() - start_);
    return checked(parser_.parse(text_.data() + offset, part->size(), false), *part);
  }

  // Any other text.
  std::optional<Element> parse_copy(std::string_view other) {
    return checked(parser_.parse(other.data(), other.size(), true), other);
  }

 private:
  std::optional<Element> checked(simdjson::simdjson_result<Element> result, std::string_view text) {
    const auto error = result.error();
    // Numbers beyond a double or 64 bits are JSON too; the lenient reader takes them and writes
    // them back in a form this one reads.
    if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
      auto lenient = parse_json_bounded(text);
      if (!lenient)
        return std::nullopt;
      const std::string again = lenient->dump();
      result = parser_.parse(again);
    }
    if (result.error())
      return std::nullopt;
    return result.value_unsafe();
  }

  simdjson::padded_string text_;
  const char* start_;
  simdjson::dom::parser parser_;
};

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

 private:
  bool inside_ = false;
  bool escaped_ = false;
};

// Quotes, escapes and brackets: the only bytes that change the scan below.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\"\\[]{}"))
    table[c] = true;
  return table;
}();

// A model that stopped in the middle leaves brackets open. Cut the text back to the last point
// where a shot or an act had just closed with 1 to 4 brackets still open, and close those.
std::optional<Element> salvage_cut_off(Reader& reader, std::string_view text) {
  constexpr std::size_t kMaxOpenAtCut = 4;
  std::string open;
  std::optional<std::size_t> cut;
  std::string closers;
  StringScan strings;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kStructural[static_cast<unsigned char>(c)])
      continue;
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
  return reader.parse_copy(repaired);
}

// The items of a value known to be an array.
simdjson::dom::array items_of(Element value) {
  simdjson::dom::array items;
  if (value.get_array().get(items))
    return {};
  return items;
}

// The last value of key, as the lenient reader keeps it.
std::optional<Element> field(Element value, std::string_view key) {
  simdjson::dom::object object;
  if (value.get_object().get(object))
    return std::nullopt;
  std::optional<Element> found;
  for (const auto member : object) {
    if (member.key == key)
      found = member.value;
  }
  return found;
}

// The value of the first key present, whatever its type: a later alias never overrides it.
std::optional<Element> first_present(Element object, Keys keys) {
  for (const char* key : keys) {
    if (auto value = field(object, key))
      return value;
  }
  return std::nullopt;
}

std::string_view trimmed_string(std::optional<Element> value) {
  std::string_view text;
  if (!value || value->get_string().get(text))
    return {};
  return text::trim(text);
}

std::optional<std::string> optional_text(std::optional<Element> value) {
  std::string_view trimmed = trimmed_string(value);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> audio_from(std::optional<Element> value) {
  if (!value)
    return std::nullopt;
  if (value->is_object())
    return format_shot_audio(trimmed_string(first_present(*value, kSfxKeys)),
                             trimmed_string(first_present(*value, kDialogueKeys)));
  if (std::string_view text; !value->get_string().get(text))
    return audio_without_bgm(text);
  return std::nullopt;
}

std::optional<VideoShotDraft> shot_of(Element value) {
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

std::vector<Element> act_values(Element parsed) {
  std::vector<Element> values;
  std::optional<Element> list;
  if (parsed.is_array()) {
    list = parsed;
  } else if (parsed.is_object()) {
    if (auto acts = field(parsed, "acts"); acts && acts->is_array())
      list = acts;
    else if (field(parsed, "shots"))
      values.push_back(parsed);
  }
  if (list) {
    for (const Element item : items_of(*list))
      values.push_back(item);
  }
  return values;
}

std::vector<ActDraft> read_acts(Element parsed) {
  std::vector<ActDraft> acts;
  for (const Element value : act_values(parsed)) {
    if (!value.is_object())
      continue;
    const std::optional<Element> shots = first_present(value, kShotsKeys);
    const bool has_shot_list = shots && shots->is_array();
    std::optional<std::string> title = optional_text(first_present(value, kTitleKeys));
    if (title || has_shot_list) {
      ActDraft act;
      act.title = std::move(title);
      if (has_shot_list) {
        for (const Element item : items_of(*shots)) {
          if (auto shot = shot_of(item))
            act.shots.push_back(std::move(*shot));
        }
      }
      // An act written as one shot carries its visual text on the act itself.
      if (act.shots.empty()) {
        if (auto shot = shot_of(value))
          act.shots.push_back(std::move(*shot));
      }
      act.scene = optional_text(first_present(value, kSceneKeys));
      act.mood = optional_text(first_present(value, kMoodKeys));
      acts.push_back(std::move(act));
    } else if (auto shot = shot_of(value)) {
      if (acts.empty())
        acts.emplace_back();
      acts.back().shots.push_back(std::move(*shot));
    }
  }
  std::erase_if(acts, [](const ActDraft& act) { return act.shots.empty(); });
  return acts;
}

}  // namespace

std::optional<VideoShotDraft> shot_from(std::string_view shot_json) {
  Reader reader(shot_json);
  const auto parsed = reader.parse_part(shot_json);
  if (!parsed)
    return std::nullopt;
  return shot_of(*parsed);
}

std::vector<ShotDraft> extract_comic_acts(std::string_view answer) {
  const std::string_view cleaned = clean_answer(answer);
  Reader reader(cleaned);
  std::optional<Element> parsed = reader.parse_part(cleaned);
  if (!parsed) {
    auto object_span = span(cleaned, '{', '}');
    parsed = reader.parse_part(object_span ? object_span : span(cleaned, '[', ']'));
  }
  if (!parsed)
    return {};

  std::optional<Element> list = parsed;
  if (parsed->is_object())
    list = field(*parsed, "acts");
  if (!list || !list->is_array())
    return {};

  std::vector<ShotDraft> acts;
  for (const Element item : items_of(*list)) {
    if (std::string_view content = trimmed_string(item); !content.empty())
      acts.push_back({std::string(content)});
  }
  return acts;
}

std::vector<ActDraft> extract_acts_json(std::string_view answer) {
  const std::string_view cleaned = clean_answer(answer);
  Reader reader(cleaned);
  std::optional<Element> parsed = reader.parse_part(cleaned);
  if (!parsed)
    parsed = reader.parse_part(span(cleaned, '{', '}'));
  if (!parsed)
    parsed = reader.parse_part(span(cleaned, '[', ']'));
  if (!parsed)
    parsed = salvage_cut_off(reader, cleaned);
  if (!parsed)
    return {};
  return read_acts(*parsed);
}

}  // namespace kivo::storyboard
