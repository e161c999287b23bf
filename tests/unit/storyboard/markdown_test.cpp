/*
 * Checks how a Markdown storyboard is read line by line into acts and shots. Headings, or bold
 * lines used as headings, open an act or a shot; field lines then fill the current shot, and
 * following lines may continue a field. A shot without a visual is dropped, and so is an act left
 * without shots.
 */
#include "services/storyboard/markdown.hpp"

#include <gtest/gtest.h>

#include "testkit/act_outline.hpp"

namespace kivo::storyboard {
namespace {

TEST(ExtractActs, Headings) {
  struct Case {
    std::string_view name, answer;
    std::vector<std::vector<std::string>> expected;
  };
  // A level-3 heading may open either kind: "镜头①" and "镜头 ３" hold a number and open a shot, while
  // "镜头一" does not count as numbered and becomes an act title. The level-4 headings here open
  // shots even without a number, as "#### x" does.
  const Case cases[] = {
      {"shot headings without an act heading give one untitled act",
       "### 镜头1\n**画面**：甲\n### 镜头2\n**画面**：乙",
       {{"-", "甲", "乙"}}},
      {"level-2 act heading with a title",
       "## 第二幕：雨夜\n### 镜号 1\n**画面**：甲",
       {{"雨夜", "甲"}}},
      {"act heading with nothing after 幕 has no title",
       "## 第一幕\n#### 1\n**画面**：甲",
       {{"-", "甲"}}},
      {"level-2 heading without 幕 is ignored",
       "## 第一幕：甲\n## 分镜说明\n### 镜头1\n**画面**：a",
       {{"甲", "a"}}},
      {"level-3 heading without 镜号, 幕 or a number is an act",
       "### 雨夜巷口\n#### 镜头\n**画面**：a",
       {{"雨夜巷口", "a"}}},
      {"镜头① is a shot",
       "## 第一幕：甲\n### 镜头①\n**画面**：a\n### 镜头②\n**画面**：b",
       {{"甲", "a", "b"}}},
      {"镜头一 is not a number but an act heading",
       "### 镜头一\n#### x\n**画面**：a",
       {{"镜头一", "a"}}},
      {"full-width digit after a blank", "### 镜头 ３\n**画面**：a", {{"-", "a"}}},
      {"镜号 at level 1", "# 镜号1\n**画面**：a", {{"-", "a"}}},
      {"bold line as a heading", "**第一幕：开场**\n**镜头1**\n**画面**：a", {{"开场", "a"}}},
      {"field lines before the first shot are ignored",
       "**画面**：不算\n## 第一幕：甲\n**画面**：也不算\n### 镜头1\n**画面**：a",
       {{"甲", "a"}}},
      {"title of an act without a shot is lost",
       "## 第一幕：空\n## 第二幕：有\n### 镜号1\n**画面**：a",
       {{"有", "a"}}},
      {"shot without visual is dropped",
       "### 镜头1\n**景别**：全景\n### 镜头2\n**画面**：b",
       {{"-", "b"}}},
      {"crlf lines", "## 第一幕：甲\r\n### 镜头1\r\n**画面**：a\r\n", {{"甲", "a"}}},
      {"no structure at all", "随便写点什么。\n没有镜头。", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testkit::outline(extract_acts(c.answer)), c.expected);
  }
}

// Shot 1 has a blank scene and no visual, so it is dropped and the act takes its scene from shot
// 2. The visual there gains the list line without its marker and ends at the blank line. In the
// audio the bold music line is removed and "---" ends the field, so the narration after it is left
// out.
TEST(ExtractActs, FieldsAndContinuation) {
  const auto acts = extract_acts(
      "## 第一幕：雨夜\n"
      "### 镜头1\n"
      "- **场景**：  \n"
      "### 镜头2\n"
      "\u3000**场景设定**\u3000：\u3000巷口｜夜晚\u3000\n"
      "* **基调与氛围**：冷蓝\n"
      "**景别**：全景 Wide Shot\n"
      "**运镜**：跟镜头 Tracking Shot\n"
      "**画面**：阿林倒在泥水里\n"
      "- 雨水顺着刘海滴落\n"
      "\n"
      "不属于画面的一行\n"
      "**声音/台词**：\n"
      "- 音效：雨声\n"
      "**BGM：悲伤钢琴**\n"
      "---\n"
      "旁白：不再续写\n"
      "### 镜头3\n"
      "**画面描述**：抬头\n"
      "\n"
      "**未知**：忽略\n");
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].title, "雨夜");
  EXPECT_EQ(acts[0].scene, "巷口｜夜晚");
  EXPECT_EQ(acts[0].mood, "冷蓝");
  ASSERT_EQ(acts[0].shots.size(), 2u);
  const VideoShotDraft first{
      .shot_size = "全景 Wide Shot",
      .camera = "跟镜头 Tracking Shot",
      .visual = "阿林倒在泥水里\n雨水顺着刘海滴落",
      .scene = "巷口｜夜晚",
      .mood = "冷蓝",
      .audio = "音效：雨声",
  };
  EXPECT_EQ(acts[0].shots[0], first);
  EXPECT_EQ(acts[0].shots[1], VideoShotDraft{.visual = "抬头"});
}

// Shot 1 is dropped for lack of a visual, yet its scene and mood become the act's. Shot 2 neither
// replaces that scene nor inherits the mood.
TEST(ExtractActs, ActSceneCountsDroppedShots) {
  const auto acts = extract_acts(
      "### 镜头1\n**场景**：天台\n**氛围**：暖\n"
      "### 镜头2\n**场景**：巷口\n**画面**：a");
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].scene, "天台");
  EXPECT_EQ(acts[0].mood, "暖");
  ASSERT_EQ(acts[0].shots.size(), 1u);
  EXPECT_EQ(acts[0].shots[0].scene, "巷口");
  EXPECT_EQ(acts[0].shots[0].mood, std::nullopt);
}

TEST(ExtractActs, LongAnswerOfManyShots) {
  std::string answer;
  for (int act = 1; act <= 40; ++act) {
    answer += "## 第" + std::to_string(act) + "幕：幕" + std::to_string(act) + "\n";
    for (int shot = 1; shot <= 5; ++shot)
      answer +=
          "### 镜号 " + std::to_string(shot) + "\n**画面**：画面" + std::to_string(shot) + "\n";
  }
  const auto acts = extract_acts(answer);
  ASSERT_EQ(acts.size(), 40u);
  // Checking the last act shows that the titles still match their acts after 200 shots.
  EXPECT_EQ(acts[39].title, "幕40");
  EXPECT_EQ(acts[39].shots.size(), 5u);
}

}  // namespace
}  // namespace kivo::storyboard
