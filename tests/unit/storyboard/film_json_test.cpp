/*
 * Checks how storyboard JSON becomes acts and shots: accepted shapes, key names in two languages,
 * rescue of cut-off answers, and input that must give nothing. Most cases go through
 * extract_acts_json() and are compared as short outlines; fields are compared in full where their
 * mapping matters. shot_from() is tested directly for the forms the audio value may take.
 */
#include <gtest/gtest.h>

#include "services/storyboard/json.hpp"
#include "testkit/act_outline.hpp"

namespace kivo::storyboard {
namespace {

// An answer that breaks off keeps the shots that were closed before the break. In the case cut
// inside the third shot of the second act, a1, a2, b1 and b2 survive and b3 is lost. Brackets
// inside strings must not count as structure, or the "]}" in b2's text would upset the nesting.
TEST(ExtractActsJson, ShapesAndSalvage) {
  struct Case {
    std::string_view name, answer;
    // One row per act: the title, or "-" if there is none, and then the visual of each shot.
    std::vector<std::vector<std::string>> expected;
  };
  // An item with a blank title and no shots key is taken as a shot and joins the act before it, or
  // opens an untitled act if it comes first. A titled item with an empty shot list and its own
  // visual becomes an act with that one shot. Keys are chosen by presence, not by value: with
  // "visual" null, "画面" is not tried, so the shot has no visual and is dropped.
  const Case cases[] = {
      {"acts with shots",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a"}, {"visual": "b"}]}]})",
       {{"一", "a", "b"}}},
      {"bare array of acts", R"([{"title": "一", "shots": [{"visual": "a"}]}])", {{"一", "a"}}},
      {"top-level shots without acts is one act", R"({"shots": [{"visual": "a"}]})", {{"-", "a"}}},
      {"top-level object with neither", R"({"scenes": [{"visual": "a"}]})", {}},
      {"blank title and no shots key is a loose shot of the last act",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a"}]}, {"title": "  ", "visual": "b"}]})",
       {{"一", "a", "b"}}},
      {"loose shot first starts an untitled act",
       R"([{"visual": "a"}, {"visual": "b"}])",
       {{"-", "a", "b"}}},
      {"title with empty shots and its own visual",
       R"({"acts": [{"title": "一", "shots": [], "visual": "a"}]})",
       {{"一", "a"}}},
      {"act without any shot is dropped",
       R"({"acts": [{"title": "一", "shots": [{"scene": "x"}]}, {"title": "二", "shots": [{"visual": "b"}]}]})",
       {{"二", "b"}}},
      {"first present key counts even when null",
       R"({"shots": [{"visual": null, "画面": "a"}]})",
       {}},
      {"non-object items are skipped",
       R"({"acts": [1, "x", {"title": "一", "shots": ["a", {"visual": "b"}]}]})",
       {{"一", "b"}}},
      {"fenced json inside prose",
       "好的，以下是分镜：\n```json\n{\"acts\": [{\"title\": \"一\", \"shots\": [{\"visual\": "
       "\"a\"}]}]}\n```\n希望对你有帮助。",
       {{"一", "a"}}},
      {"prose brace spoils the object span, the array span reads",
       "草稿{略}\n[{\"title\": \"一\", \"shots\": [{\"visual\": \"a\"}]}]",
       {{"一", "a"}}},
      {"cut off inside the third shot of the second act",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a1"}, {"visual": "a2"}]}, {"title": "二", "shots": [{"visual": "b1"}, {"visual": "b2 [注]}"}, {"visual": "b3 被截)",
       {{"一", "a1", "a2"}, {"二", "b1", "b2 [注]}"}}},
      {"cut off with prose braces before it",
       "说明{见下}\n{\"acts\": [{\"title\": \"一\", \"shots\": [{\"visual\": \"a\"}]}, {\"title\": "
       "\"二\", \"shots\": [{\"vis",
       {}},
      {"cut off before any shot closed",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a)",
       {}},
      {"U+3000 around fields and answer",
       "\u3000```json\n{\"acts\": [{\"title\": \"\u3000一\u3000\", \"shots\": [{\"visual\": "
       "\"\u3000a\u3000\"}]}]}\n```\u3000",
       {{"一", "a"}}},
      {"cut off inside a string holding brackets and an escaped quote",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a1"}, {"visual": "a2 \"}]\" [{"}]}, {"title": "二", "shots": [{"visual": "b1 }])",
       {{"一", "a1", "a2 \"}]\" [{"}}},
      {"a wrong closing bracket spoils the answer",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a"}]}}})",
       {}},
      {"not json at all", "第一幕：雨夜", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testkit::outline(extract_acts_json(c.answer)), c.expected);
  }
}

// A shot whose "x" holds objects nested to `depth` levels in all (the outer object and the
// acts list counted).
std::string nested_to(int depth) {
  // Must be at least 1, because inner - 1 is used as a string length below and a negative value
  // would turn into a huge one. For depth 512 it is 508: the loop opens 507 objects and the "{}"
  // adds the last.
  const int inner = depth - 4;  // the answer, the acts list, the act, its shot list
  std::string deep;
  for (int i = 0; i < inner - 1; ++i)
    deep += R"({"x":)";
  deep += "{}" + std::string(inner - 1, '}');
  return R"({"acts": [{"title": "一", "shots": [{"visual": "a", "x": )" + deep + "}]}]}";
}

TEST(ExtractActsJson, StrictJsonRules) {
  struct Case {
    std::string name, answer;
    std::vector<std::vector<std::string>> expected;
  };
  // Rescue is for answers that break off, not for bad syntax: with a trailing comma or a comment
  // the result is empty even though a whole shot is there. A lone surrogate likewise costs the
  // good shot "b" as well. Oversized numbers, in contrast, do no harm to the shots beside them.
  const Case cases[] = {
      {"a key given twice reads as its last value",
       R"({"acts": [{"title": "一", "shots": [{"visual": "a", "visual": "b"}]}]})",
       {{"一", "b"}}},
      {"numbers beyond a double and beyond 64 bits",
       R"({"n": 1e999, "m": 123456789012345678901234567890, "shots": [{"visual": "a"}]})",
       {{"-", "a"}}},
      {"nesting up to the limit", nested_to(512), {{"一", "a"}}},
      {"nesting beyond the limit", nested_to(514), {}},
      {"a lone surrogate escape", R"({"shots": [{"visual": "\ud800"}, {"visual": "b"}]})", {}},
      {"a raw control character in a string", "{\"shots\": [{\"visual\": \"a\x01\"}]}", {}},
      {"malformed UTF-8 in a string", "{\"shots\": [{\"visual\": \"a\xff\"}]}", {}},
      {"a comment", R"({"shots": [/* 注 */ {"visual": "a"}]})", {}},
      {"a trailing comma", R"({"shots": [{"visual": "a"},]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testkit::outline(extract_acts_json(c.answer)), c.expected);
  }
}

TEST(ExtractActsJson, ChineseKeysAndFields) {
  const auto acts =
      extract_acts_json(R"({"acts": [{"幕标题": "雨夜", "场景": "巷口", "基调": "冷", "镜头": [
      {"画面内容": " 阿林倒在泥水里 ", "景别": "全景 Wide Shot", "运镜": "跟镜头 Tracking Shot",
       "场景设定": "巷口｜夜晚", "基调与氛围": "\u3000", "声音/台词": {"音效": "雨声", "台词": "BGM：悲伤钢琴"}},
      {"画面": "抬头", "镜头运动": 5, "声音": "旁白：他记住了。\nBGM：\n低沉弦乐"}]}]})");
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].title, "雨夜");
  EXPECT_EQ(acts[0].scene, "巷口");
  EXPECT_EQ(acts[0].mood, "冷");
  ASSERT_EQ(acts[0].shots.size(), 2u);
  // The visual loses its outer blanks, and a mood made of one full-width blank counts as none. The
  // dialogue holds only music, so the effect is what remains of the audio.
  const VideoShotDraft first{
      .shot_size = "全景 Wide Shot",
      .camera = "跟镜头 Tracking Shot",
      .visual = "阿林倒在泥水里",
      .scene = "巷口｜夜晚",
      .mood = std::nullopt,
      .audio = "【音效】：雨声",
  };
  EXPECT_EQ(acts[0].shots[0], first);
  // The camera value is the number 5, not text, so the field stays empty. The bare music label
  // takes the line after it along, leaving the narration. The act's scene and mood are not copied
  // into the shot.
  const VideoShotDraft second{.visual = "抬头", .audio = "旁白：他记住了。"};
  EXPECT_EQ(acts[0].shots[1], second);
}

TEST(ShotFrom, AudioForms) {
  struct Case {
    std::string_view name, shot;
    std::optional<std::string> audio;
  };
  // In the third case "sfx" is present with a number, so "音效" is not looked at and no audio
  // results.
  const Case cases[] = {
      {"sfx and dialogue", R"({"visual": "v", "audio": {"sfx": "雷", "dialogue": "阿林：走"}})",
       "【音效】：雷\n阿林：走"},
      {"upper-case SFX and narration key",
       R"({"visual": "v", "audio": {"SFX": "雷", "旁白": "夜深了"}})", "【音效】：雷\n夜深了"},
      {"first present sfx key wins even when not text",
       R"({"visual": "v", "audio": {"sfx": 1, "音效": "雷"}})", std::nullopt},
      {"empty audio object", R"({"visual": "v", "audio": {"sfx": "", "dialogue": " "}})",
       std::nullopt},
      {"audio of another type", R"({"visual": "v", "audio": ["雷"]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shot = shot_from(c.shot);
    // Stops the test here on failure, since the next line reads through the optional.
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->audio, c.audio);
  }
  EXPECT_FALSE(shot_from(R"({"visual": "  "})"));
  EXPECT_FALSE(shot_from(R"("visual")"));
}

TEST(ExtractActsJson, PathologicalInputGivesNothing) {
  EXPECT_TRUE(extract_acts_json(std::string(1 << 20, '{')).empty());
  EXPECT_TRUE(extract_acts_json(std::string(1 << 20, '[')).empty());
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(extract_acts_json(deep).empty());
  // Unlike the runs of a single bracket above, this opens objects and lists in turn, 200000 levels
  // in all, and closes none, as a cut-off answer would.
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i)
    deep_objects += R"({"shots":[)";
  EXPECT_TRUE(extract_acts_json(deep_objects).empty());
}

}  // namespace
}  // namespace kivo::storyboard
