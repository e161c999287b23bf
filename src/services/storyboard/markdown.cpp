/*
 * Turns a Markdown shot list into acts, one line at a time. MarkdownReader tries each trimmed line
 * as a heading or separator, then as a bold field line, then as plain text that continues the open
 * block. Fields fill current_; the next shot or act heading moves it to shots_, and an act heading
 * or finish turns shots_ into one act in acts_. target_ remembers which field plain lines extend,
 * so lines must arrive in document order and finish must come last.
 */
#include "services/storyboard/markdown.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "services/storyboard/audio.hpp"
#include "services/storyboard/text.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

// One shot while its lines are still arriving. A field stays empty when no line named it;
// flush_act decides later whether the shot is kept.
struct ShotBuf {
  std::string scene;
  std::string mood;
  std::string shot_size;
  std::string camera;
  std::string visual;
  std::string audio;
};

// Where plain lines after a field line go: the picture and the sound run over several lines.
enum class Target { none, visual, audio };

struct FieldLabel {
  std::string_view label;
  std::string ShotBuf::*field;
  Target target;
};

// A label must equal an entry exactly once its asterisks and outer blanks are gone. Several labels
// share a field, so a later "画面描述" replaces the text of an earlier "画面" in the same shot. The
// array size has to grow with a new entry.
constexpr std::array<FieldLabel, 20> kFieldLabels{{
    {"场景", &ShotBuf::scene, Target::none},        {"场景设定", &ShotBuf::scene, Target::none},
    {"基调", &ShotBuf::mood, Target::none},         {"氛围", &ShotBuf::mood, Target::none},
    {"基调与氛围", &ShotBuf::mood, Target::none},   {"景别", &ShotBuf::shot_size, Target::none},
    {"运镜", &ShotBuf::camera, Target::none},       {"镜头运动", &ShotBuf::camera, Target::none},
    {"摄像机运动", &ShotBuf::camera, Target::none}, {"画面", &ShotBuf::visual, Target::visual},
    {"画面内容", &ShotBuf::visual, Target::visual}, {"画面描述", &ShotBuf::visual, Target::visual},
    {"视觉描述", &ShotBuf::visual, Target::visual}, {"画面呈现", &ShotBuf::visual, Target::visual},
    {"声音", &ShotBuf::audio, Target::audio},       {"台词", &ShotBuf::audio, Target::audio},
    {"音频", &ShotBuf::audio, Target::audio},       {"声音台词", &ShotBuf::audio, Target::audio},
    {"声音/台词", &ShotBuf::audio, Target::audio},  {"对白/旁白", &ShotBuf::audio, Target::audio},
}};

constexpr std::string_view kAct = "幕";
constexpr std::string_view kShot = "镜头";

// Accepts the Unicode categories Nd, Nl and No: "３" is Nd and "①" is No, while "一" is classed as a
// letter and gives false.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// "镜头1", "镜头 ①" and "镜头３" name a shot; "镜头一" and "镜头语言" do not.
bool names_numbered_shot(std::string_view heading) {
  std::size_t at = heading.find(kShot);
  if (at == std::string_view::npos)
    return false;
  std::string_view rest = text::trim_start(heading.substr(at + kShot.size()));
  if (rest.empty())
    return false;
  std::size_t i = 0;
  return is_numeric(text::next_scalar(rest, i));
}

std::optional<std::string> blank_to_none(std::string_view value) {
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

// Puts a line break only between two texts: an empty field takes the line as it is, and an empty
// line leaves a filled field unchanged.
void append_line(std::string& field, std::string_view line) {
  if (field.empty()) {
    field = line;
  } else if (!line.empty()) {
    field += '\n';
    field += line;
  }
}

class MarkdownReader {
 public:
  void read(std::string_view raw_line) {
    std::string_view t = text::trim(raw_line);
    // A music line inside a spoken-audio block belongs to the audio, even when it looks like a
    // heading; the music is removed when the shot is finished.
    const bool inside_audio = target_ == Target::audio && bgm_value(t).has_value();
    if (!inside_audio && read_structure(t))
      return;
    if (!read_field(t))
      read_plain(t);
  }

  // Closes the last shot and act, which no further heading would do. The acts are moved out, so a
  // reader serves a single answer.
  std::vector<ActDraft> finish() {
    if (current_)
      shots_.push_back(std::move(*current_));
    current_.reset();
    flush_act();
    return std::move(acts_);
  }

 private:
  // Headings, bold heading lines and separators. False for any other line.
  bool read_structure(std::string_view t) {
    if (t.starts_with('#')) {
      // For a line of nothing but "#" the search gives npos; min turns that into the line's length
      // and the heading is empty.
      std::size_t level = std::min(t.find_first_not_of('#'), t.size());
      std::string_view heading = text::trim(t.substr(level));
      // Four or more signs open a shot whatever the text says; with one to three the words decide.
      if (level >= 4)
        start_shot();
      else
        read_heading(level, heading);
      return true;
    }
    // A line bold from end to end ranks as level 3, so "**第一幕：开端**" opens an act, while
    // "**画面**：海边" does not end in asterisks and goes on to read_field.
    if (t.size() > 4 && t.starts_with("**") && t.ends_with("**")) {
      read_heading(3, text::trim(t.substr(2, t.size() - 4)));
      return true;
    }
    // A separator ends the running block but keeps the shot open for further fields.
    if (t == "---") {
      target_ = Target::none;
      return true;
    }
    return false;
  }

  void read_heading(std::size_t level, std::string_view heading) {
    if (contains(heading, "镜号") || names_numbered_shot(heading)) {
      start_shot();
    } else if (level <= 2 && !contains(heading, kAct)) {
      // A level 1 or 2 heading without "幕", such as a document title, leaves the current act and
      // shot open. At level 3 the same text would start an act.
      target_ = Target::none;
    } else {
      start_act(heading);
    }
  }

  void start_shot() {
    if (current_)
      shots_.push_back(std::move(*current_));
    current_.emplace();
    target_ = Target::none;
  }

  void start_act(std::string_view heading) {
    if (current_)
      shots_.push_back(std::move(*current_));
    // Moving the shot out leaves the optional engaged; without the reset the next heading would
    // push the emptied buffer as another shot.
    current_.reset();
    // Must run before title_ is set below, since the shots flushed here still belong to the
    // previous title.
    flush_act();
    // The title is what follows "幕" and its colons: "第一幕：开端" gives "开端" and a bare "第一幕" gives
    // none. A heading without "幕" is the title as a whole.
    std::size_t at = heading.find(kAct);
    std::string_view rest =
        at == std::string_view::npos ? heading : heading.substr(at + kAct.size());
    while (true) {
      if (rest.starts_with(':'))
        rest.remove_prefix(1);
      else if (rest.starts_with("："))
        rest.remove_prefix(std::string_view("：").size());
      else
        break;
    }
    title_ = blank_to_none(rest);
    target_ = Target::none;
  }

  // "**label**：value", optionally as a list item. False when the line is not one or its label
  // names no field.
  bool read_field(std::string_view t) {
    std::string_view s = text::trim_start(t);
    if (s.starts_with("* ") || s.starts_with("- "))
      s.remove_prefix(2);
    s = text::trim_start(s);
    if (!s.starts_with("**"))
      return false;
    std::size_t close = s.find("**", 2);
    if (close == std::string_view::npos)
      return false;
    std::string_view label = text::trim(s.substr(2, close - 2));
    std::string_view after = text::trim_start(s.substr(close + 2));
    if (after.starts_with(':'))
      after.remove_prefix(1);
    else if (after.starts_with("："))
      after.remove_prefix(std::string_view("：").size());
    else
      return false;

    auto known = std::find_if(kFieldLabels.begin(), kFieldLabels.end(),
                              [&](const FieldLabel& f) { return f.label == label; });
    if (known == kFieldLabels.end())
      return false;
    // A field before the first shot heading has nowhere to go; it is consumed, so it is not read
    // as plain text either.
    if (!current_) {
      target_ = Target::none;
      return true;
    }
    (*current_).*(known->field) = text::trim(after);
    target_ = known->target;
    return true;
  }

  void read_plain(std::string_view t) {
    if (t.empty()) {
      target_ = Target::none;
      return;
    }
    if (target_ == Target::none || !current_)
      return;
    std::string_view line = t;
    // List and emphasis marks at the start are dropped, so "- 日出" after "**画面**：海边" makes the
    // picture "海边", a line break, "日出".
    line.remove_prefix(std::min(line.find_first_not_of("-*"), line.size()));
    append_line(target_ == Target::visual ? current_->visual : current_->audio, text::trim(line));
  }

  void flush_act() {
    if (!shots_.empty()) {
      ActDraft act;
      // The act takes the first non-blank scene and mood, even from a shot that is dropped below
      // for having no picture.
      for (const auto& buf : shots_) {
        if (!act.scene)
          act.scene = blank_to_none(buf.scene);
        if (!act.mood)
          act.mood = blank_to_none(buf.mood);
      }
      for (const auto& buf : shots_) {
        if (text::is_blank(buf.visual))
          continue;
        act.shots.push_back({
            .shot_size = std::string(text::trim(buf.shot_size)),
            .camera = std::string(text::trim(buf.camera)),
            .visual = std::string(text::trim(buf.visual)),
            .scene = blank_to_none(buf.scene),
            .mood = blank_to_none(buf.mood),
            .audio = audio_without_bgm(buf.audio),
        });
      }
      if (!act.shots.empty()) {
        act.title = std::move(title_);
        acts_.push_back(std::move(act));
      }
    }
    // Cleared even when no act was added, so a heading without usable shots cannot pass its title
    // on to the next act.
    shots_.clear();
    title_.reset();
  }

  std::vector<ActDraft> acts_;
  std::optional<std::string> title_;
  std::vector<ShotBuf> shots_;
  std::optional<ShotBuf> current_;
  Target target_ = Target::none;
};

}  // namespace

std::vector<ActDraft> extract_acts(std::string_view answer) {
  MarkdownReader reader;
  each_line(answer, [&](std::string_view line) { reader.read(line); });
  return reader.finish();
}

}  // namespace kivo::storyboard
