/*
 * Checks the script length limit and two ways of splitting a script without a model's answer: by
 * line, and by sentence into acts of up to five shots. Both splitters return one empty entry for
 * blank input rather than an empty list, so callers have an item to work with.
 */
#include "services/storyboard/script.hpp"

#include <gtest/gtest.h>

#include "support/error.hpp"

namespace kivo::storyboard {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

TEST(ValidateScriptLength, CountsCharactersNotBytes) {
  EXPECT_NO_THROW(validate_script_length(repeat("a", 5000)));
  // This character takes three bytes in UTF-8, so 15000 bytes must pass as 5000 characters.
  EXPECT_NO_THROW(validate_script_length(repeat("雨", 5000)));
  EXPECT_NO_THROW(validate_script_length(""));
  try {
    validate_script_length(repeat("a", 5001));
    // Reached only if nothing was thrown; without it a missing error would go unnoticed.
    FAIL() << "5001 characters passed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "error");
    EXPECT_EQ(e.message(), "脚本最多支持 5000 字，当前 5001 字，请精简后再试");
  }
  try {
    validate_script_length(repeat("雨", 6001));
    FAIL() << "6001 characters passed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "脚本最多支持 5000 字，当前 6001 字，请精简后再试");
  }
}

TEST(NaiveSplit, Cases) {
  struct Case {
    std::string_view name, input;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"lines and blank runs", "第一行\n\n\n第二行\n第三行", {"第一行", "第二行", "第三行"}},
      {"full-width blanks around and between", "\u3000甲\u3000\n\u3000\u3000\n乙 ", {"甲", "乙"}},
      {"crlf", "甲\r\n乙\r\n", {"甲", "乙"}},
      {"blank input", " \n\u3000\n", {""}},
      {"empty input", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(naive_split(c.input), c.expected);
  }
}

// Returns the visuals per act and checks on the way that the other fields are unset, since a plain
// split has nothing to fill them with.
std::vector<std::vector<std::string>> visuals(const std::vector<ActDraft>& acts) {
  std::vector<std::vector<std::string>> out;
  for (const auto& act : acts) {
    EXPECT_FALSE(act.title || act.scene || act.mood);
    auto& shots = out.emplace_back();
    for (const auto& shot : act.shots) {
      EXPECT_TRUE(shot.shot_size.empty() && shot.camera.empty());
      EXPECT_FALSE(shot.scene || shot.mood || shot.audio);
      shots.push_back(shot.visual);
    }
  }
  return out;
}

TEST(FallbackActs, SentencesInGroupsOfFive) {
  std::string script;
  for (int i = 1; i <= 12; ++i)
    script += "第" + std::to_string(i) + "句。";
  auto acts = fallback_acts(script);
  // Twelve sentences make groups of 5, 5 and 2, so the twelfth is the second shot of the third
  // act.
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_EQ(acts[0].shots.size(), 5u);
  EXPECT_EQ(acts[1].shots.size(), 5u);
  EXPECT_EQ(acts[2].shots.size(), 2u);
  EXPECT_EQ(acts[2].shots[1].visual, "第12句。");
}

TEST(FallbackActs, SentenceMarksAndClosingQuotes) {
  struct Case {
    std::string_view name, script;
    std::vector<std::vector<std::string>> expected;
  };
  // A closing quote or bracket right after a mark stays with the sentence it ends, while an
  // opening one starts the next: "Go!" is followed by "(yes) Why?」". Text after the last mark,
  // such as "ok", is still a sentence.
  const Case cases[] = {
      {"closing quotes stay with their sentence",
       "他说：“走吧！”她没动。\n  雨停了",
       {{"他说：“走吧！”", "她没动。", "雨停了"}}},
      {"latin marks and brackets", "Go!(yes) Why?」 ok", {{"Go!", "(yes) Why?」", "ok"}}},
      {"only marks gives the whole script", "。！？", {{"。！？"}}},
      {"blank script gives one empty sentence", " \u3000 ", {{""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visuals(fallback_acts(c.script)), c.expected);
  }
}

}  // namespace
}  // namespace kivo::storyboard
