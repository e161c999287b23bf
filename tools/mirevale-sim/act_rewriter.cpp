/*
 * Turns a chat message that lists shots in labelled blocks into a JSON answer, using only string
 * searches and fixed tables. rewrite_act runs the steps: read_act cuts the message into ActShot
 * records, rewrite_shot turns each into a JSON object, and break_answer then damages the finished
 * tree if a fault asks for it. The fenced and cut_off faults concern the text and not the tree, so
 * they are applied after the JSON is written out.
 */
#include "mirevale-sim/act_rewriter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "mirevale-sim/moderation.hpp"
#include "support/json.hpp"

namespace kivo::sim {
namespace {

constexpr std::string_view kRolePhrase = "视频分镜脚本编辑";
// The newlines belong to the marks, so a heading counts only on a line of its own with another
// line before it. The text between the two marks, the shot's number, is not read.
constexpr std::string_view kShotMark = "\n【第";
constexpr std::string_view kShotMarkEnd = "镜】\n";
constexpr std::string_view kSfxLabel = "【音效】：";

// Longest names first, so "大远景" is not read as "远景".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSizes = {{
    {"大远景", "大远景 (Extreme Long Shot)"},
    {"大特写", "大特写 (Extreme Close-Up)"},
    {"远景", "远景 (Long Shot)"},
    {"全景", "全景 (Wide Shot)"},
    {"中景", "中景 (Medium Shot)"},
    {"近景", "近景 (Medium Close-Up)"},
    {"特写", "特写 (Close-Up)"},
}};
constexpr std::string_view kDefaultSize = "中景 (Medium Shot)";

// Table order decides, not the order in the text: "先摇后推" gives the push in, because "推" is tried
// first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMoves = {{
    {"推", "缓慢推近 (Slow Push In)"},
    {"拉", "缓慢拉远 (Slow Pull Out)"},
    {"摇", "水平摇摄 (Pan)"},
    {"跟", "跟拍 (Tracking Shot)"},
    {"升", "升降镜头 (Crane Shot)"},
    {"降", "升降镜头 (Crane Shot)"},
}};
// Also the result for "固定镜头" itself, which contains none of the characters in kMoves.
constexpr std::string_view kStaticMove = "固定镜头 (Static Shot)";

constexpr std::array<std::string_view, 9> kGenericLabels = {
    "SFX", "对白", "台词", "角色", "音效", "角色名", "角色台词", "对白或旁白", "角色名/旁白"};

// The request's text as found, before softening; a part stays empty when its label is missing. The
// audio may span several lines.
struct ActShot {
  std::string scene, mood, size, camera, picture, audio;
};

// Strips ASCII blanks only, so a full-width space stays. The result is a view into the argument
// and must not outlive it.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Returns what follows the label up to the end of its line. On a last line without a newline, find
// gives npos and substr clamps the length to the rest of the block.
std::string field(std::string_view block, std::string_view label) {
  const auto at = block.find(label);
  if (at == std::string_view::npos)
    return {};
  const auto from = at + label.size();
  return std::string(block.substr(from, block.find('\n', from) - from));
}

// The blocks "【第N镜】" of the request, in order.
std::vector<ActShot> read_act(std::string_view message) {
  std::vector<ActShot> shots;
  for (auto at = message.find(kShotMark); at != std::string_view::npos;) {
    // A heading that is never closed ends the reading; the shots before it are kept.
    const auto body = message.find(kShotMarkEnd, at);
    if (body == std::string_view::npos)
      break;
    const auto next = message.find(kShotMark, body);
    const std::string_view block =
        message.substr(body + kShotMarkEnd.size(), next == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : next - body - kShotMarkEnd.size());
    ActShot shot{field(block, "场景："),
                 field(block, "氛围："),
                 field(block, "景别："),
                 field(block, "运镜："),
                 "",
                 ""};
    if (const auto picture = block.find("画面："); picture != std::string_view::npos) {
      // The sound follows the picture's last blank line: pictures hold paragraphs more often
      // than sound does.
      std::string_view rest = block.substr(picture + std::string_view("画面：").size());
      // One closing newline goes first, so that "P\n\nS\n\n" is split before S and not after it.
      if (rest.ends_with('\n'))
        rest.remove_suffix(1);
      // "A\n\nB\n\nC" gives the picture "A\n\nB" and the sound "C". Without a blank line
      // everything is picture and the sound stays empty.
      const auto gap = rest.rfind("\n\n");
      shot.picture = trim(rest.substr(0, gap));
      if (gap != std::string_view::npos)
        shot.audio = trim(rest.substr(gap));
    }
    shots.push_back(std::move(shot));
    at = next;
  }
  return shots;
}

template <std::size_t N>
std::string_view term_for(std::string_view text,
                          const std::array<std::pair<std::string_view, std::string_view>, N>& terms,
                          std::string_view fallback) {
  // The first entry found anywhere in the text wins, so an entry contained in another must come
  // after it in the table.
  for (const auto& [chinese, term] : terms) {
    if (text.find(chinese) != std::string_view::npos)
      return term;
  }
  return fallback;
}

// The line with a speaker: unlabelled or generically labelled lines become narration; a label
// with nothing said is dropped.
std::string labelled(std::string_view line) {
  const auto wide = line.find("：");
  const auto ascii = line.find(':');
  // npos is the largest value, so min picks the colon that is present, the earlier one if both
  // are, and npos only if neither is.
  const auto at = std::min(wide, ascii);
  if (at == std::string_view::npos)
    return "旁白：" + std::string(line);
  const std::string_view label = trim(line.substr(0, at));
  // The full-width colon takes three bytes in UTF-8, the ASCII one a single byte.
  const std::string_view said = trim(line.substr(at + (at == ascii ? 1 : 3)));
  if (said.empty())
    return {};
  bool generic = label.empty();
  // "角色名：你好" and "：你好" both become "旁白：你好", while "小雨：你好" keeps its speaker.
  for (std::string_view word : kGenericLabels)
    generic = generic || label == word;
  return generic ? "旁白：" + std::string(said) : std::string(line);
}

ojson rewrite_shot(const ActShot& shot, std::size_t number) {
  std::string sfx, dialogue;
  std::string_view rest = shot.audio;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty())
      continue;
    // Tested before labelled, which would otherwise take "【音效】" for a speaker's name. If there are
    // several such lines, the last one stays.
    if (line.starts_with(kSfxLabel)) {
      sfx = soften(trim(line.substr(kSfxLabel.size())));
    } else if (auto spoken = labelled(soften(line)); !spoken.empty()) {
      dialogue += (dialogue.empty() ? "" : "\n") + spoken;
    }
  }
  const std::string_view scene = trim(shot.scene);
  const std::string_view mood = trim(shot.mood);
  const std::string_view picture = trim(shot.picture);
  ojson out = ojson::object();
  // Numbers follow the position in the message, starting at 1, whatever the headings say.
  out["shot_no"] = number;
  // Blank parts get a neutral filler, so each shot has the same members; only the two audio
  // strings may be empty.
  out["scene"] = scene.empty() ? std::string("室内") : soften(scene);
  out["mood"] = mood.empty() ? std::string("平静克制") : soften(mood);
  out["shot_size"] = term_for(shot.size, kSizes, kDefaultSize);
  out["camera"] = term_for(shot.camera, kMoves, kStaticMove);
  out["visual"] = picture.empty() ? std::string("人物在画面中保持不动。") : soften(picture);
  out["audio"] = ojson{{"sfx", sfx}, {"dialogue", dialogue}};
  return out;
}

std::optional<std::size_t> first_with_period(const ojson& shots) {
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const std::string& scene = shots[i]["scene"].get_ref<const std::string&>();
    if (scene.find("｜") != std::string::npos || scene.find('|') != std::string::npos)
      return i;
  }
  return std::nullopt;
}

// Changes the answer in place. An answer without shots is left as it is, and so are none, fenced
// and cut_off, which land in the default branch.
void break_answer(ojson& answer, RewriteFault fault) {
  ojson& shots = answer["shots"];
  if (shots.empty())
    return;
  switch (fault) {
    case RewriteFault::extra_member:
      answer["notes"] = "已按要求改写";
      break;
    case RewriteFault::renumbered:
      // With three shots the last one becomes number 4.
      shots.back()["shot_no"] = shots.size() + 1;
      break;
    case RewriteFault::dropped_shot:
      shots.erase(shots.size() - 1);
      break;
    case RewriteFault::blank_field:
      shots[0]["visual"] = "  ";
      break;
    case RewriteFault::missing_term:
      shots[0]["shot_size"] = "全景";
      break;
    case RewriteFault::unlabelled_line:
      shots[0]["audio"]["dialogue"] = "旁白：夜色渐深。\n没有说话人的一句话";
      break;
    case RewriteFault::lost_period:
      // If no scene has a separator, the answer stays whole.
      if (const auto shot = first_with_period(shots)) {
        std::string& scene = shots[*shot]["scene"].get_ref<std::string&>();
        const auto wide = scene.rfind("｜");
        const auto ascii = scene.rfind('|');
        // Cuts at the last separator: "客厅｜夜" becomes "客厅". A missing kind is npos, which max would
        // wrongly prefer, so it is ruled out first. At least one is present, because
        // first_with_period chose this shot.
        scene.resize(wide == std::string::npos    ? ascii
                     : ascii == std::string::npos ? wide
                                                  : std::max(wide, ascii));
      }
      break;
    default:
      break;
  }
}

}  // namespace

bool is_rewrite_request(std::string_view system_message) {
  return system_message.find(kRolePhrase) != std::string_view::npos;
}

std::string rewrite_act(std::string_view user_message, RewriteFault fault) {
  ojson shots = ojson::array();
  const auto act = read_act(user_message);
  for (std::size_t i = 0; i < act.size(); ++i)
    shots.push_back(rewrite_shot(act[i], i + 1));
  ojson answer = ojson::object();
  answer["shots"] = std::move(shots);
  break_answer(answer, fault);
  const std::string text = dump_json(answer);
  if (fault == RewriteFault::fenced)
    return "```json\n" + text + "\n```";
  if (fault == RewriteFault::cut_off)
    return text.substr(0, text.size() / 2);
  return text;
}

}  // namespace kivo::sim
