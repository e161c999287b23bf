/*
 * Turns a script into a storyboard by fixed rules. A film script goes through cut_film, which
 * takes paragraphs apart into sentences, makes each sentence a shot and groups the shots into
 * acts; one of two renderers then writes these as JSON or Markdown. A comic script stops at the
 * paragraphs, which are its acts unchanged. Sentence splitting works on decoded characters, while
 * the keyword searches compare UTF-8 bytes.
 */
#include "mirevale-sim/storyboard_writer.hpp"

#include <array>

#include "support/json.hpp"
#include "support/text.hpp"

namespace kivo::sim {
namespace {

constexpr std::size_t kShotsPerAct = 5;
constexpr std::size_t kTitleScalars = 8;

constexpr std::array<std::string_view, 5> kShotSizes = {"全景 Wide Shot", "中景 Medium Shot",
                                                        "特写 Close-Up", "大远景 Ext. Wide Shot",
                                                        "大特写 Extreme Close-Up"};
constexpr std::array<std::string_view, 5> kCameras = {"推镜头 Push In", "跟镜头 Tracking Shot",
                                                      "摇镜头 Pan/Tilt", "升降 Jib Up/Down",
                                                      "甩镜头 Whip Pan"};
constexpr std::array<std::string_view, 8> kNumerals = {"一", "二", "三", "四",
                                                       "五", "六", "七", "八"};

struct Shot {
  std::string scene, mood, shot_size, camera, visual, sfx, dialogue;
};

struct Act {
  std::string title;
  std::vector<Shot> shots;
};

// The ASCII full stop is not in the list, so "3.5" stays whole, and text that uses only "." is
// split at line breaks alone.
bool is_sentence_end(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?';
}

bool is_closing(char32_t c) {
  return std::u32string_view(U"\"”』」》）)】］'’").find(c) != std::u32string_view::npos;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// One time of day for the whole film, from the first hint in the script.
std::string_view time_of_day(std::string_view script) {
  // The order of this table decides, not the position in the script: with 夜 in the first line and
  // 清晨 in the last, the result is 清晨. More than one hint may map to the same period.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kHints = {{
      {"黎明", "黎明"},
      {"清晨", "清晨"},
      {"早上", "上午"},
      {"中午", "中午"},
      {"黄昏", "黄昏"},
      {"夕阳", "黄昏"},
      {"夜", "夜晚"},
  }};
  for (const auto& [hint, period] : kHints) {
    if (contains(script, hint))
      return period;
  }
  return "白天";
}

// Relies on sentences_of leaving the end mark on its sentence; a sentence ending in 。 or without a
// mark gets the calm mood.
std::string_view mood_of(std::string_view sentence) {
  if (contains(sentence, "！") || contains(sentence, "!"))
    return "节奏紧张、情绪激烈";
  if (contains(sentence, "？") || contains(sentence, "?"))
    return "悬念渐起、气氛凝重";
  return "安静克制、自然光";
}

// A quoted line becomes the character's dialogue; the rest of the story is heard as ambience.
std::string dialogue_of(std::string_view sentence) {
  // Curly quotes are looked for through the whole sentence before corner brackets, and the first
  // opening mark found settles the result, so later quotes in the same sentence are not added.
  for (auto [open, close] :
       {std::pair<std::string_view, std::string_view>{"“", "”"}, {"「", "」"}}) {
    std::size_t start = sentence.find(open);
    if (start == std::string_view::npos)
      continue;
    start += open.size();
    // The closing mark can be absent because sentences are cut inside quotes too: “走！快跑！” is split
    // after 走！, and the dialogue of that first part then runs to its end.
    std::size_t end = sentence.find(close, start);
    return "角色：" +
           std::string(sentence.substr(
               start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  return "";
}

// The index counts from zero: 7 gives 第八幕, and 8, past the table, gives 第9幕.
std::string act_name(std::size_t index) {
  return "第" +
         (index < kNumerals.size() ? std::string(kNumerals[index]) : std::to_string(index + 1)) +
         "幕";
}

std::vector<Act> cut_film(std::string_view script) {
  const std::string_view period = time_of_day(script);
  std::vector<Act> acts;
  std::size_t paragraph_index = 0;
  for (const auto& paragraph : paragraphs_of(script)) {
    ++paragraph_index;
    // Numbered by paragraph, not by act, so the acts cut from one long paragraph share the same
    // place.
    const std::string place =
        "故事场景" + std::to_string(paragraph_index) + "｜" + std::string(period);
    bool starts_act = true;
    for (const auto& sentence : sentences_of(paragraph)) {
      // starts_act is tested first because acts is still empty at the first sentence, where back()
      // would be invalid. A paragraph of seven sentences gives one act of five shots and one of
      // two.
      if (starts_act || acts.back().shots.size() == kShotsPerAct) {
        acts.emplace_back().title = std::string(text::take_scalars(sentence, kTitleScalars));
        starts_act = false;
      }
      // Taken before the push, so n runs from 0 to 4 within an act, and each act starts again with
      // the first shot size and camera move.
      const std::size_t n = acts.back().shots.size();
      acts.back().shots.push_back({
          .scene = place,
          .mood = std::string(mood_of(sentence)),
          .shot_size = std::string(kShotSizes[n % kShotSizes.size()]),
          .camera = std::string(kCameras[n % kCameras.size()]),
          .visual = sentence,
          .sfx = "环境底噪、脚步声",
          .dialogue = dialogue_of(sentence),
      });
    }
  }
  return acts;
}

std::string film_json(const std::vector<Act>& acts) {
  // The explicit empty array keeps "acts" present as [] when the script has no text.
  json out = {{"acts", json::array()}};
  for (const auto& act : acts) {
    json shots = json::array();
    for (const auto& shot : act.shots) {
      shots.push_back({{"scene", shot.scene},
                       {"mood", shot.mood},
                       {"shot_size", shot.shot_size},
                       {"camera", shot.camera},
                       {"visual", shot.visual},
                       {"audio", {{"sfx", shot.sfx}, {"dialogue", shot.dialogue}}}});
    }
    out["acts"].push_back({{"title", act.title}, {"shots", std::move(shots)}});
  }
  return dump_json(out);
}

std::string film_markdown(const std::vector<Act>& acts) {
  std::string out;
  for (std::size_t a = 0; a < acts.size(); ++a) {
    out += "## " + act_name(a) + "：" + acts[a].title + "\n\n";
    for (std::size_t s = 0; s < acts[a].shots.size(); ++s) {
      const Shot& shot = acts[a].shots[s];
      out += "### 镜号 " + std::to_string(s + 1) + "\n";
      out += "- **场景**：" + shot.scene + "\n";
      out += "- **基调与氛围**：" + shot.mood + "\n";
      out += "- **景别**：" + shot.shot_size + "\n";
      out += "- **运镜**：" + shot.camera + "\n";
      out += "- **画面内容**：" + shot.visual + "\n";
      out += "- **声音/台词**：\n  - 【音效】：" + shot.sfx + "\n";
      // The Markdown leaves the line out when there is no dialogue, whereas the JSON keeps the
      // field as an empty string.
      if (!shot.dialogue.empty())
        out += "  - " + shot.dialogue + "\n";
      out += "\n";
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> paragraphs_of(std::string_view script) {
  std::vector<std::string> paragraphs;
  std::string current;
  std::size_t start = 0;
  // The bound includes size() so that a script ending in a newline gets one more pass with an
  // empty line; without a final newline, start becomes size() + 1 and the loop ends.
  while (start <= script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos)
      end = script.size();
    std::string_view line = text::trim(script.substr(start, end - start));
    if (line.empty()) {
      if (!current.empty())
        paragraphs.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next paragraph
      // is collected.
      current.clear();
    } else {
      // The line break inside a paragraph is kept, and sentences_of later treats it as the end of
      // a sentence.
      if (!current.empty())
        current += '\n';
      current += line;
    }
    start = end + 1;
  }
  if (!current.empty())
    paragraphs.push_back(std::move(current));
  return paragraphs;
}

std::vector<std::string> sentences_of(std::string_view paragraph) {
  std::vector<std::string> sentences;
  std::string current;
  auto finish = [&] {
    // trimmed is a view into current, so it has to be copied into the result before current is
    // cleared. Blank pieces are dropped.
    if (std::string_view trimmed = text::trim(current); !trimmed.empty())
      sentences.emplace_back(trimmed);
    current.clear();
  };
  for (std::size_t i = 0; i < paragraph.size();) {
    // next_scalar moves i past the character it reads; the old position is kept to copy that
    // character's bytes unchanged.
    const std::size_t at = i;
    const char32_t c = text::next_scalar(paragraph, i);
    if (c == U'\n') {
      finish();
      continue;
    }
    current.append(paragraph.substr(at, i - at));
    if (!is_sentence_end(c))
      continue;
    // Closing quotes and brackets stay with the sentence they end: “走。”他说 is cut after ”, not
    // before it. The look-ahead uses its own index, so a character that is not a closing mark is
    // left for the outer loop.
    while (i < paragraph.size()) {
      std::size_t next = i;
      if (!is_closing(text::next_scalar(paragraph, next)))
        break;
      current.append(paragraph.substr(i, next - i));
      i = next;
    }
    finish();
  }
  // Keeps a last sentence that has no end mark.
  finish();
  return sentences;
}

std::string write_film_storyboard(std::string_view script, AnswerForm form) {
  const auto acts = cut_film(script);
  return form == AnswerForm::json_object ? film_json(acts) : film_markdown(acts);
}

std::string write_comic_storyboard(std::string_view script, AnswerForm form) {
  const auto acts = paragraphs_of(script);
  if (form == AnswerForm::json_object)
    return dump_json(json{{"acts", acts}});
  std::string out;
  for (const auto& act : acts)
    out += act + "\n\n";
  return out;
}

}  // namespace kivo::sim
