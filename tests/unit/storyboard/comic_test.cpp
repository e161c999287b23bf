/*
 * Feeds model-style answers to extract_comic_acts() and compares the act texts that come out. The
 * cases cover clean JSON, fenced JSON, JSON surrounded by prose, and broken input, which gives an
 * empty list rather than an error.
 */
#include <gtest/gtest.h>

#include "services/storyboard/json.hpp"

namespace kivo::storyboard {
namespace {

std::vector<std::string> contents(std::string_view answer) {
  std::vector<std::string> out;
  for (const auto& act : extract_comic_acts(answer))
    out.push_back(act.content);
  return out;
}

TEST(ExtractComicActs, AnswerShapes) {
  struct Case {
    std::string_view name, answer;
    std::vector<std::string> expected;
  };
  // Where the whole answer is not JSON, the text from the first opening brace to the last closing
  // one is tried, and the array span only if there is no object. In the case with a brace in the
  // prose, the span starts at that brace and cannot be parsed, so the result is empty although a
  // readable array follows.
  const Case cases[] = {
      {"bare object", R"({"acts": ["甲", "乙"]})", {"甲", "乙"}},
      {"bare array", R"(["甲", "乙"])", {"甲", "乙"}},
      {"fenced with json", "```json\n{\"acts\": [\"甲\"]}\n```", {"甲"}},
      {"fenced without language", "```\n{\"acts\": [\"甲\"]}\n```", {"甲"}},
      {"fence in capitals falls back to the object span",
       "```JSON\n{\"acts\": [\"甲\"]}\n```",
       {"甲"}},
      {"prose around the object", "好的，分幕如下：\n{\"acts\": [\"甲\"]}\n以上。", {"甲"}},
      {"fenced json inside prose",
       "分幕结果：\n```json\n{\"acts\": [\"甲\", \"乙\"]}\n```\n请查收",
       {"甲", "乙"}},
      {"prose with a brace spoils the object span and the array is not tried",
       "注意{重要}：\n[\"甲\"]\n{\"acts\": [\"乙\"]}",
       {}},
      {"array span when there is no object", "结果：[\"甲\", \"乙\"] 完", {"甲", "乙"}},
      {"seven acts, two blank",
       R"({"acts": ["一", " ", "二", "三", "", "四", "五"]})",
       {"一", "二", "三", "四", "五"}},
      {"acts given as one string", R"({"acts": "甲乙丙"})", {}},
      {"non-text items are skipped",
       R"({"acts": ["甲", 3, null, {"content": "乙"}, ["丙"]]})",
       {"甲"}},
      {"U+3000 around acts and answer",
       "\u3000```json\u3000{\"acts\": [\"\u3000甲\u3000\", \"\u3000\"]}\u3000```\u3000",
       {"甲"}},
      {"object without acts", R"({"shots": ["甲"]})", {}},
      {"empty answer", "", {}},
      {"cut-off answer gives nothing", R"({"acts": ["甲", "乙)", {}},
      {"fences alone", "``````", {}},
      {"a fourth backtick is kept", "````[\"甲\"]````", {"甲"}},
      {"language after a blank is kept", "``` json\n[\"甲\"]\n```", {"甲"}},
      {"fence closed on the same line", "```json[\"甲\"]```", {"甲"}},
      {"brackets and quotes inside strings", R"({"acts": ["甲]}\"", "{乙["]})", {"甲]}\"", "{乙["}},
      {"brackets that do not pair", R"({"acts": ["甲"}])", {}},
      {"a trailing fence only", "[\"甲\"]\n```", {"甲"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contents(c.answer), c.expected);
  }
}

TEST(ExtractComicActs, PathologicalInputGivesNothing) {
  EXPECT_TRUE(extract_comic_acts(std::string(1 << 20, '{')).empty());
  // These brackets pair up, so depth alone is the problem: 100000 levels must give an empty result
  // and not exhaust the stack.
  std::string deep = std::string(100000, '[') + "\"甲\"" + std::string(100000, ']');
  EXPECT_TRUE(extract_comic_acts(deep).empty());
}

}  // namespace
}  // namespace kivo::storyboard
