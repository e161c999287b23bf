/*
 * Checks how a model's rewritten script is accepted or refused. parse reads the text as strict
 * JSON, perhaps inside a code fence, then tests the shot count, numbers and blank fields, and
 * after that the film terms and the speaker labels. Most cases take a valid answer of three shots,
 * change one thing and compare the message of the resulting AppError. The remaining tests cover
 * has_bilingual_term, scene_period and check_periods, the last of which compares the rewritten
 * scenes with the original shots.
 */
#include "services/video/rewrite/answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kivo::video::rewrite {
namespace {

// For text that cannot be read into shots: broken JSON, unknown, missing or repeated members, or
// values of the wrong type.
constexpr std::string_view kUnreadable = "改写结果不完整，原脚本和角色选择已保留，请重试";
// For text that was read without trouble but has the wrong number of shots, wrong shot numbers or
// a blank field.
constexpr std::string_view kMisshapen =
    "改写结果的镜头数量、顺序或字段不正确，原脚本和角色选择已保留，请重试";

// The shot is counted from 1, so index 0 in an edited answer belongs to message 1.
std::string bilingual_error(int shot) {
  return "改写结果第 " + std::to_string(shot) +
         " 镜的景别或运镜缺少中英文专业术语，原脚本和角色选择已保留，请重试";
}

std::string label_error(int shot) {
  return "改写结果第 " + std::to_string(shot) +
         " 镜的台词未明确标注角色名或旁白，原脚本和角色选择已保留，请重试";
}

// Passes every test by itself: a time of day after the separator, English terms in matching
// brackets and a speaker on both dialogue lines. A case that changes one field can thus fail for
// that field only.
ojson shot_json(int number) {
  return {{"shot_no", number},
          {"scene", "客厅沙发区｜夜晚"},
          {"mood", "安静"},
          {"shot_size", "中景 (Medium Shot)"},
          {"camera", "缓慢推近 (Slow Push In)"},
          {"visual", "她放下书。"},
          {"audio", {{"sfx", "翻书声"}, {"dialogue", "林：早点睡。\n旁白：夜深了。"}}}};
}

// Three valid shots, changed by `edit` before they are written out.
template <class Edit>
std::string answer(Edit edit) {
  ojson body = {{"shots", {shot_json(1), shot_json(2), shot_json(3)}}};
  edit(body);
  return body.dump();
}

std::string answer() {
  return answer([](ojson&) {});
}

// Gives nullopt when three shots are accepted, otherwise the message. The error code is checked
// here for every failing case; an exception of another type is not caught and fails the test.
std::optional<std::string> failure_of(std::string_view text) {
  try {
    parse(text, 3);
    return std::nullopt;
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "llm_provider_error");
    return e.message();
  }
}

// nested(2) gives "[[]]". It is valid JSON at any depth above zero, so a refusal can only be due
// to the depth.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(RewriteParse, Cases) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> error;
  };
  const std::string valid = answer();
  // A code fence is removed even if it is never closed, but prose before the JSON makes it
  // unreadable. The music nested 600 deep is refused although music is otherwise ignored, so depth
  // is limited before members are sorted out. A full-width space counts as blank.
  const Case cases[] = {
      {"plain", valid, std::nullopt},
      {"fenced with json", "  ```json\n" + valid + "\n```  ", std::nullopt},
      {"fenced without a word", "```\n" + valid + "```", std::nullopt},
      {"fence opened only", "```json " + valid, std::nullopt},
      {"prose around it", "好的：" + valid, std::string(kUnreadable)},
      {"cut off", valid.substr(0, valid.size() / 2), std::string(kUnreadable)},
      {"extra member beside shots", answer([](ojson& a) { a["notes"] = "已改写"; }),
       std::string(kUnreadable)},
      {"extra member in a shot", answer([](ojson& a) { a["shots"][1]["title"] = "x"; }),
       std::string(kUnreadable)},
      {"extra member in the sound", answer([](ojson& a) { a["shots"][2]["audio"]["music"] = "x"; }),
       std::string(kUnreadable)},
      {"bgm and BGM of any type are ignored", answer([](ojson& a) {
         // Music is tolerated under these two names, whatever its type, while the unknown name
         // "music" above is refused.
         a["shots"][0]["audio"]["bgm"] = {{"style", "钢琴"}};
         a["shots"][1]["audio"]["BGM"] = 3;
       }),
       std::nullopt},
      {"repeated member", R"({"shots":[],"shots":[]})", std::string(kUnreadable)},
      {"missing dialogue", answer([](ojson& a) { a["shots"][0]["audio"].erase("dialogue"); }),
       std::string(kUnreadable)},
      {"missing scene", answer([](ojson& a) { a["shots"][0].erase("scene"); }),
       std::string(kUnreadable)},
      {"shot number as text", answer([](ojson& a) { a["shots"][0]["shot_no"] = "1"; }),
       std::string(kUnreadable)},
      {"negative shot number", answer([](ojson& a) { a["shots"][0]["shot_no"] = -1; }),
       std::string(kUnreadable)},
      {"fractional shot number", answer([](ojson& a) { a["shots"][0]["shot_no"] = 1.5; }),
       std::string(kUnreadable)},
      {"sound effects not a string",
       answer([](ojson& a) { a["shots"][0]["audio"]["sfx"] = nullptr; }), std::string(kUnreadable)},
      {"shots not an array", R"({"shots":{}})", std::string(kUnreadable)},
      {"deeply nested music",
       answer([](ojson& a) { a["shots"][0]["audio"]["bgm"] = json::parse(nested(600)); }),
       std::string(kUnreadable)},
      {"numbers 1, 2 and 4", answer([](ojson& a) { a["shots"][2]["shot_no"] = 4; }),
       std::string(kMisshapen)},
      {"one shot fewer", answer([](ojson& a) { a["shots"].erase(2); }), std::string(kMisshapen)},
      {"one shot more", answer([](ojson& a) { a["shots"].push_back(shot_json(4)); }),
       std::string(kMisshapen)},
      {"blank picture", answer([](ojson& a) { a["shots"][1]["visual"] = "\u3000 "; }),
       std::string(kMisshapen)},
      {"shot size without English", answer([](ojson& a) { a["shots"][0]["shot_size"] = "全景"; }),
       bilingual_error(1)},
      {"camera with mixed brackets",
       answer([](ojson& a) { a["shots"][1]["camera"] = "跟拍（Tracking Shot)"; }),
       bilingual_error(2)},
      {"full-width brackets pass",
       answer([](ojson& a) { a["shots"][1]["shot_size"] = "全景（Wide Shot）"; }), std::nullopt},
      {"generic label", answer([](ojson& a) { a["shots"][0]["audio"]["dialogue"] = "对白：你好"; }),
       label_error(1)},
      {"line without a colon",
       answer([](ojson& a) { a["shots"][2]["audio"]["dialogue"] = "旁白：夜深了。\n你好"; }),
       label_error(3)},
      {"bracketed empty label",
       answer([](ojson& a) { a["shots"][0]["audio"]["dialogue"] = "【】：你好"; }), label_error(1)},
      {"label with nothing said",
       answer([](ojson& a) { a["shots"][0]["audio"]["dialogue"] = "林： "; }), label_error(1)},
      {"narration, names, brackets, CRLF and blank lines", answer([](ojson& a) {
         // Empty lines are skipped, carriage returns and a leading space do no harm, and both
         // colon widths are accepted. The speaker may be a name, a bracketed name or the narrator.
         a["shots"][0]["audio"]["dialogue"] = "旁白：夜深了。\r\n\r\n【林】：早点睡。\n Anna: OK";
       }),
       std::nullopt},
      {"empty dialogue", answer([](ojson& a) { a["shots"][0]["audio"]["dialogue"] = ""; }),
       std::nullopt},
      {"music lines only",
       answer([](ojson& a) { a["shots"][0]["audio"]["dialogue"] = "BGM：钢琴"; }), std::nullopt},
      {"sound effects are not tested",
       answer([](ojson& a) { a["shots"][0]["audio"]["sfx"] = "对白："; }), std::nullopt},
      {"order decides before terms", answer([](ojson& a) {
         // Two faults at once: shot 1 lacks its English term and shot 3 has number 9. The message
         // about the numbers must win even though that shot comes later.
         a["shots"][0]["shot_size"] = "全景";
         a["shots"][2]["shot_no"] = 9;
       }),
       std::string(kMisshapen)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.text), c.error);
  }
}

TEST(RewriteParse, ReadsEveryField) {
  const auto shots = parse(answer(), 3);
  ASSERT_EQ(shots.size(), 3u);
  // Comparing the whole struct of the middle shot reveals swapped fields, since all its texts
  // differ. The two dialogue lines stay one string with the newline inside.
  EXPECT_EQ(shots[1], (RewrittenShot{2,
                                     "客厅沙发区｜夜晚",
                                     "安静",
                                     "中景 (Medium Shot)",
                                     "缓慢推近 (Slow Push In)",
                                     "她放下书。",
                                     {"翻书声", "林：早点睡。\n旁白：夜深了。"}}));
}

TEST(BilingualTerm, Cases) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // The text must end with a bracket pair of one width that holds English, and have Chinese before
  // it. "全景 (Wide) 推近" fails because words follow the bracket. In "推 (a) 拉 (Pan)" the last pair
  // decides, with the earlier one simply part of the text before it. Blanks around the whole text,
  // full-width ones included, are ignored.
  const Case cases[] = {
      {"全景", false},
      {"全景 (Wide Shot)", true},
      {"全景（Wide Shot）", true},
      {"全景（Wide Shot)", false},
      {"全景 (Wide Shot）", false},
      {"  全景 (Wide Shot)\u3000", true},
      {"Wide (Shot)", false},
      {"全景 (远景)", false},
      {"全景 (Wide) 推近", false},
      {"推 (a) 拉 (Pan)", true},
      {"全景（Wide） (Shot)", true},
      {"全景 ()", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_bilingual_term(c.text), c.expected);
  }
}

TEST(ScenePeriod, Cases) {
  struct Case {
    std::string_view scene;
    std::optional<std::string> expected;
  };
  // The part after the last separator of either width must be exactly a known period once trimmed.
  // "街口|b｜黄昏" gives 黄昏, while "街口｜黄昏|室内" ends in 室内 and gives nothing. 夜 and 夜晚时分 are not accepted
  // as 夜晚, and a blank place before the separator gives nothing either.
  const Case cases[] = {
      {"客厅沙发区｜夜晚", "夜晚"},     {"客厅沙发区|夜晚", "夜晚"},
      {"海边｜次日黎明", "次日黎明"},   {"街口｜ 深夜 ", "深夜"},
      {"街口|b｜黄昏", "黄昏"},         {"街口｜黄昏|室内", std::nullopt},
      {"客厅", std::nullopt},           {"｜夜晚", std::nullopt},
      {" \u3000｜夜晚", std::nullopt},  {"客厅｜夜", std::nullopt},
      {"客厅｜夜晚时分", std::nullopt}, {"客厅｜白昼", "白昼"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    EXPECT_EQ(scene_period(c.scene), c.expected);
  }
}

TEST(ScenePeriod, RewriteMustKeepEachKnownTimeOfDay) {
  // Sets the scene alone; the other fields stay at their defaults, as the check under test is
  // about the time of day.
  const auto shot_with_scene = [](std::optional<std::string> scene) {
    db::models::Shot shot{};
    shot.act_scene = std::move(scene);
    return shot;
  };
  // One scene with a known period, one without a separator and one missing altogether. Only the
  // first puts a demand on the rewrite.
  const std::vector<db::models::Shot> before = {
      shot_with_scene("客厅沙发区｜夜晚"), shot_with_scene("街口"), shot_with_scene(std::nullopt)};
  struct Case {
    std::string_view name;
    std::string first_scene;
    std::optional<std::string> error;
  };
  // Only the period is compared, so the place and the separator may change. 深夜 is a known period
  // too, but it does not stand in for 夜晚.
  const Case cases[] = {
      {"same period, other separator", "客厅|夜晚", std::nullopt},
      {"same period, new place", "书房｜ 夜晚", std::nullopt},
      {"period dropped", "客厅沙发区",
       "改写结果第 1 镜未保留原时段「夜晚」，原脚本和角色选择已保留，请重试"},
      {"period changed", "客厅沙发区｜深夜",
       "改写结果第 1 镜未保留原时段「夜晚」，原脚本和角色选择已保留，请重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RewrittenShot> after(3);
    // Numbers run from 1, matching shots by position, and the third scene stays empty, which is
    // fine because its original has none.
    for (std::size_t i = 0; i < after.size(); ++i)
      after[i].shot_no = i + 1;
    after[0].scene = c.first_scene;
    after[1].scene = "街口｜黄昏";  // a period added where none was is not tested
    try {
      check_periods(before, after);
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, std::nullopt);
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(e.code(), "llm_provider_error");
    }
  }
}

}  // namespace
}  // namespace kivo::video::rewrite
