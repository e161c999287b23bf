/*
 * Turns the language model's raw answer into shots fit for writing back, or throws an AppError
 * with a message for the user. parse strips a code fence, reads the JSON member by member, then
 * checks count, numbering and filled texts across the whole act before it judges the wording of a
 * single shot. check_periods is a separate step because it needs the old shots beside the new
 * ones. The functions keep no state; they hand each other views into the text they were given.
 */
#include "services/video/rewrite/answer.hpp"

#include <algorithm>
#include <array>

#include "services/storyboard/audio.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/json_bounded.hpp"
#include "support/text.hpp"

namespace kivo::video::rewrite {
namespace {

// Starts with a comma because it is appended to another clause to finish the sentence.
constexpr std::string_view kKeptNote = "，原脚本和角色选择已保留，请重试";

// read_shot also compares an object's size with this array, so each name listed here is required,
// not just allowed.
constexpr std::array<std::string_view, 7> kShotMembers = {"shot_no", "scene",  "mood", "shot_size",
                                                          "camera",  "visual", "audio"};

// Labels that name a kind of sound or a placeholder instead of a speaker. The whole label is
// compared, so "角色" is refused while "角色甲" passes.
constexpr std::array<std::string_view, 9> kGenericLabels = {
    "SFX", "对白", "台词", "角色", "音效", "角色名", "角色台词", "对白或旁白", "角色名/旁白"};

// Compared with the end of a period, so "第二天清晨" is recognised through "清晨".
constexpr std::array<std::string_view, 19> kPeriodWords = {
    "黎明", "拂晓", "清晨", "早晨", "早上", "上午", "中午", "正午", "下午", "黄昏",
    "傍晚", "夜晚", "晚上", "夜间", "深夜", "半夜", "凌晨", "白天", "白昼"};

AppError unreadable() {
  return AppError::llm_provider_error("改写结果不完整" + std::string(kKeptNote));
}

AppError misshapen() {
  return AppError::llm_provider_error("改写结果的镜头数量、顺序或字段不正确" +
                                      std::string(kKeptNote));
}

// The result is a view into the caller's text. The longer prefix is tried first: were "```" first,
// the word "json" would be left in front of the object and spoil the parse. A missing closing
// fence is tolerated.
std::string_view strip_fence(std::string_view text) {
  text = text::trim(text);
  bool fenced = false;
  for (std::string_view prefix : {"```json", "```"}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      fenced = true;
      break;
    }
  }
  if (!fenced)
    return text;
  text = text::trim(text);
  if (text.ends_with("```")) {
    text.remove_suffix(3);
    text = text::trim(text);
  }
  return text;
}

// Finds foreign members but not missing ones: an empty object passes. Callers add a size check or
// look up each required member.
bool only_members(const json& object, std::span<const std::string_view> allowed) {
  return std::ranges::all_of(object.items(), [&](const auto& item) {
    return std::ranges::find(allowed, item.key()) != allowed.end();
  });
}

std::string text_member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    throw unreadable();
  return found->get<std::string>();
}

// There is no size check, as the music member is optional; its value is not read, so its type does
// not matter. The two required texts are enforced by text_member.
RewrittenAudio read_audio(const json& audio) {
  static constexpr std::array<std::string_view, 4> kAudioMembers = {"sfx", "dialogue", "bgm",
                                                                    "BGM"};
  if (!audio.is_object() || !only_members(audio, kAudioMembers))
    throw unreadable();
  return {text_member(audio, "sfx"), text_member(audio, "dialogue")};
}

RewrittenShot read_shot(const json& shot) {
  if (!shot.is_object() || shot.size() != kShotMembers.size() || !only_members(shot, kShotMembers))
    throw unreadable();
  // Seven members, all with allowed names, means that each name is present. The const operator[]
  // relies on that, since it does not check for a missing key.
  const json& number = shot["shot_no"];
  // Integers that JSON spells without a sign or a fraction; a negative one is not a shot number.
  if (!number.is_number_unsigned())
    throw unreadable();
  return {number.get<std::uint64_t>(),    text_member(shot, "scene"),  text_member(shot, "mood"),
          text_member(shot, "shot_size"), text_member(shot, "camera"), text_member(shot, "visual"),
          read_audio(shot["audio"])};
}

std::vector<RewrittenShot> read_result(std::string_view text) {
  // Bounded first, so a deeply nested value is refused before it is ever copied.
  if (!parse_json_bounded(text))
    throw unreadable();
  const auto parsed = parse_json_strict(text);
  static constexpr std::array<std::string_view, 1> kResultMembers = {"shots"};
  // The order of the conditions matters: "shots" is looked up only once it is known to be the
  // single member. An empty array passes here; parse compares the count.
  if (!parsed || !parsed->is_object() || parsed->size() != 1 ||
      !only_members(*parsed, kResultMembers) || !(*parsed)["shots"].is_array())
    throw unreadable();
  std::vector<RewrittenShot> shots;
  for (const json& shot : (*parsed)["shots"])
    shots.push_back(read_shot(shot));
  return shots;
}

bool has_cjk_ideograph(std::string_view text) {
  // next_scalar moves i past the character it reads, so the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text::next_scalar(text, i);
    if (c >= 0x4E00 && c <= 0x9FFF)
      return true;
  }
  return false;
}

bool has_ascii_letter(std::string_view text) {
  return std::ranges::any_of(
      text, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// For "中景 (Medium Shot)" the bracket is found at byte 7, the part before it holds ideographs and
// "Medium Shot" holds letters, so it passes. "(Medium Shot) 中景" fails because the text does not
// end with the bracket. Searching from the right lets an earlier bracketed remark stand.
bool passes_pair(std::string_view text, std::string_view open, std::string_view close) {
  const auto at = text.rfind(open);
  if (at == std::string_view::npos)
    return false;
  const std::string_view inside_and_close = text.substr(at + open.size());
  if (!inside_and_close.ends_with(close))
    return false;
  const std::string_view inside =
      inside_and_close.substr(0, inside_and_close.size() - close.size());
  return has_cjk_ideograph(text.substr(0, at)) && has_ascii_letter(inside);
}

// Repeats until a round removes nothing, because marks can be nested in either order: "[【旁白】]"
// loses the square brackets in the first round and the others in the second. A label made of
// brackets alone ends up empty, which is_labelled_line refuses.
std::string_view strip_label_brackets(std::string_view label) {
  for (bool stripped = true; stripped && !label.empty();) {
    stripped = false;
    for (std::string_view mark : {"【", "】", "[", "]"}) {
      if (label.starts_with(mark)) {
        label.remove_prefix(mark.size());
        stripped = true;
      }
      if (label.ends_with(mark)) {
        label.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }
  return label;
}

bool is_labelled_line(std::string_view line) {
  const auto ascii = line.find(':');
  const auto wide = line.find("：");
  // npos is the largest value, so the smaller position is the first colon of either kind, and npos
  // remains only when both are missing.
  const auto colon = std::min(ascii, wide);
  if (colon == std::string_view::npos)
    return false;
  // The full-width colon takes three bytes in UTF-8: in "旁白：夜深了" it stands at byte 6 and the
  // speech begins at byte 9.
  const std::size_t colon_size = colon == ascii ? 1 : std::string_view("：").size();
  const std::string_view label = strip_label_brackets(text::trim(line.substr(0, colon)));
  const std::string_view said = line.substr(colon + colon_size);
  return !label.empty() && !text::is_blank(said) &&
         std::ranges::find(kGenericLabels, label) == kGenericLabels.end();
}

// No value from audio_without_bgm counts as labelled. Otherwise one unlabelled line is enough to
// fail the whole text, while blank lines are skipped.
bool dialogue_is_labelled(std::string_view dialogue) {
  const auto spoken = storyboard::audio_without_bgm(dialogue);
  if (!spoken)
    return true;
  std::string_view rest = *spoken;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line has no newline after it; emptying rest then ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (!text::is_blank(line) && !is_labelled_line(line))
      return false;
  }
  return true;
}

}  // namespace

std::vector<RewrittenShot> parse(std::string_view answer, std::size_t expected_count) {
  auto shots = read_result(strip_fence(answer));
  if (shots.size() != expected_count)
    throw misshapen();
  for (std::size_t k = 0; k < shots.size(); ++k) {
    const auto& shot = shots[k];
    const bool filled = !text::is_blank(shot.scene) && !text::is_blank(shot.mood) &&
                        !text::is_blank(shot.shot_size) && !text::is_blank(shot.camera) &&
                        !text::is_blank(shot.visual);
    // Three shots must be numbered exactly 1, 2, 3; 1, 3, 2 is refused. That is what lets
    // check_periods and apply pair old and new shots by position.
    if (shot.shot_no != k + 1 || !filled)
      throw misshapen();
  }
  // Runs only after the whole act has passed the shape checks, so the number in these messages
  // equals the shot's place in the act.
  for (const auto& shot : shots) {
    const std::string number = std::to_string(shot.shot_no);
    if (!has_bilingual_term(shot.shot_size) || !has_bilingual_term(shot.camera))
      throw AppError::llm_provider_error(
          "改写结果第 " + number + " 镜的景别或运镜缺少中英文专业术语" + std::string(kKeptNote));
    if (!dialogue_is_labelled(shot.audio.dialogue))
      throw AppError::llm_provider_error(
          "改写结果第 " + number + " 镜的台词未明确标注角色名或旁白" + std::string(kKeptNote));
  }
  return shots;
}

bool has_bilingual_term(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  return passes_pair(trimmed, "(", ")") || passes_pair(trimmed, "（", "）");
}

// For "客厅｜夜晚" the separator is at byte 6 and three bytes long, so the period is read from byte 9.
// "｜夜晚" gives no value, since no place stands before the bar.
std::optional<std::string> scene_period(std::string_view scene) {
  const auto wide = scene.rfind("｜");
  const auto ascii = scene.rfind('|');
  std::size_t at = std::string_view::npos;
  std::size_t separator_size = 0;
  // The later bar wins. The explicit npos test is needed because no position is greater than npos,
  // so a lone full-width bar would otherwise be missed.
  if (wide != std::string_view::npos && (ascii == std::string_view::npos || wide > ascii)) {
    at = wide;
    separator_size = std::string_view("｜").size();
  } else if (ascii != std::string_view::npos) {
    at = ascii;
    separator_size = 1;
  }
  if (at == std::string_view::npos || text::is_blank(scene.substr(0, at)))
    return std::nullopt;
  const std::string_view period = text::trim(scene.substr(at + separator_size));
  if (std::ranges::none_of(kPeriodWords,
                           [&](std::string_view word) { return period.ends_with(word); }))
    return std::nullopt;
  return std::string(period);
}

void check_periods(std::span<const db::models::Shot> before, std::span<const RewrittenShot> after) {
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    const auto period = scene_period(before[i].act_scene.value_or(""));
    // An old scene without a recognised period puts no demand on the new one. With one, the texts
    // must be equal: "次日黎明" shortened to "黎明" is refused, although both are valid periods.
    if (period && scene_period(after[i].scene) != period)
      throw AppError::llm_provider_error("改写结果第 " + std::to_string(after[i].shot_no) +
                                         " 镜未保留原时段「" + *period + "」" +
                                         std::string(kKeptNote));
  }
}

}  // namespace kivo::video::rewrite
