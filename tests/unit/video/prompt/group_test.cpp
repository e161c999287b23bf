/*
 * Pins the exact text that build_group_prompt makes from a group of shots, the reference list that
 * group_references collects, and the value of prompt_hash. Shots are built with the testkit
 * helpers, adjusted where needed, and the result is mostly compared as one whole string, so a
 * changed newline, space or numeral fails a test. Without products the references follow the
 * shots; with a product they move to the front and the closing sentence changes. The length tests
 * fill a shot to a chosen number of characters to sit exactly on or past the limit.
 */
#include "services/video/prompt/group.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::video {
namespace {

using testkit::person;
using testkit::product;
using testkit::video_shot;
using testkit::with_references;

// Expected when no product is bound: the picture must hold no text whatsoever.
constexpr std::string_view kClosingPlain =
    "以上画面按顺序连贯呈现，镜头间过渡自然，节奏流畅，画面为纯视觉内容，不包含任何文字、字幕或水印"
    "。";
// Expected once a product is bound. A product may carry its own markings, so this version forbids
// only added text and drops the "purely visual" clause.
constexpr std::string_view kClosingProducts =
    "以上画面按顺序连贯呈现，镜头间过渡自然，节奏流畅。保留产品原有标识，不添加额外文字、字幕或水印"
    "。";

// A string_view cannot be added to a string literal with +, so the expected strings below need
// this conversion.
std::string s(std::string_view v) {
  return std::string(v);
}

TEST(BuildGroupPrompt, StyleActHeadingAndShotsWithoutReferences) {
  ShotWithImage first = video_shot("a", 0, 1);
  first.content = "少年推门走进教室";
  // The outer spaces of the shot size disappear in the expected prompt.
  first.shot_size = " 中景 Medium Shot ";
  first.camera = "缓推 Push In";
  first.act_scene = "教室｜清晨";
  // A blank mood leaves no item at all between the brackets, not an empty label.
  first.act_mood = "  ";
  // Sound is trimmed at both ends only; the newline between the effect and the spoken line
  // survives.
  first.audio = "  【音效】：铃声\n小明：早上好  ";
  ShotWithImage second = video_shot("b", 1, 1);
  // Unlike the sound, the content goes out untrimmed, so the expected line keeps the space after
  // the colon and the one before the newline.
  second.content = " 窗外飞过一群鸽子 ";
  // Sound made of whitespace adds no sound line. This shot also has no size, camera or scene, so
  // its numeral has no brackets.
  second.audio = " \n ";
  const std::vector<ShotWithImage> shots = {first, second};

  const std::string prompt =
      build_group_prompt(shots, "  赛璐璐动画  ", ActContext{.heading = " 开学 ", .act_number = 1});

  EXPECT_EQ(
      prompt,
      "整体画风：赛璐璐动画\n"
      "【第1幕】开学\n"
      "镜头一（景别：中景 Medium Shot；运镜：缓推 Push In；场景：教室｜清晨）：少年推门走进教室\n"
      "台词/声音：【音效】：铃声\n小明：早上好\n"
      "镜头二： 窗外飞过一群鸽子 \n" +
          s(kClosingPlain));
}

TEST(BuildGroupPrompt, BlankStyleAndEmptyHeadingAddOnlyTheActNumber) {
  const std::vector<ShotWithImage> shots = {video_shot("a", 0)};
  EXPECT_EQ(build_group_prompt(shots, " ", ActContext{.heading = std::nullopt, .act_number = 3}),
            "【第3幕】\n镜头一：a\n" + s(kClosingPlain));
  // The heading is a full-width space, which has to count as blank too. The act number is written
  // in digits, 12, while shots get Chinese numerals.
  EXPECT_EQ(build_group_prompt(shots, std::nullopt, ActContext{.heading = "　", .act_number = 12}),
            "【第12幕】\n镜头一：a\n" + s(kClosingPlain));
  // With neither style nor act the prompt begins directly with the first shot.
  EXPECT_EQ(build_group_prompt(shots, std::nullopt, std::nullopt),
            "镜头一：a\n" + s(kClosingPlain));
}

TEST(BuildGroupPrompt, PersonsAreListedAfterTheShots) {
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0), {person("c1", "小明", "k1.png", "v1")}),
      with_references(video_shot("b", 1), {person("c2", "小红")}),
  };
  // 小红 has no image key but is still listed and numbered. The voice of 小明 leaves no trace in the
  // text. An empty line separates the list from the closing sentence.
  EXPECT_EQ(build_group_prompt(shots, std::nullopt, std::nullopt),
            "镜头一：a\n"
            "镜头二：b\n"
            "角色参考图（按图片顺序保持角色形象一致）：\n"
            "参考图1：小明\n"
            "参考图2：小红\n"
            "\n" +
                s(kClosingPlain));
}

TEST(BuildGroupPrompt, ProductsMoveTheReferencesToTheStart) {
  // 小明 and 保温杯 are each bound in two shots but must be listed once, numbered by first appearance:
  // 小明 1, 保温杯 2, 背包 3.
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0), {person("c1", "小明", "k1.png")}),
      with_references(video_shot("b", 1), {product("p1", "保温杯", "p1.png", "高 20 厘米 "),
                                           person("c1", "小明", "k1.png")}),
      with_references(video_shot("c", 2), {product("p2", "背包")}),
      with_references(video_shot("d", 3), {product("p1", "保温杯", "p1.png", "高 20 厘米 ")}),
  };
  // Only products name their shots: 保温杯 is in the second and fourth, hence （二、四）. Its size text is
  // copied with the trailing space, and 背包, which has no size, gets no size clause.
  EXPECT_EQ(build_group_prompt(shots, "水彩", ActContext{.heading = "出发", .act_number = 2}),
            "人物与产品参考图（编号对应提交图片的顺序）：\n"
            "参考图1：人物「小明」\n"
            "参考图2：产品「保温杯」，仅出现在绑定镜头（二、四），尺寸参考：高 20 厘米 \n"
            "参考图3：产品「背包」，仅出现在绑定镜头（三）\n"
            "产品以参考图为造型依据，保持各镜头中的轮廓、配色和原有标识一致；"
            "人物与产品同框时按尺寸参考保持自然比例。\n"
            "整体画风：水彩\n"
            "【第2幕】出发\n"
            "镜头一：a\n"
            "镜头二：b\n"
            "镜头三：c\n"
            "镜头四：d\n" +
                s(kClosingProducts));
}

TEST(BuildGroupPrompt, ProductBoundThroughAnotherCharacterWithTheSameImage) {
  // The second shot binds another character whose image is the product's: it counts as bound.
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0), {product("p1", "杯", "same.png")}),
      with_references(video_shot("b", 1), {person("c9", "杯子精", "same.png")}),
  };
  // The person gets no entry of its own: the product rules must follow directly after reference 1.
  const std::string prompt = build_group_prompt(shots, std::nullopt, std::nullopt);
  EXPECT_TRUE(
      prompt.starts_with("人物与产品参考图（编号对应提交图片的顺序）：\n"
                         "参考图1：产品「杯」，仅出现在绑定镜头（一、二）\n"
                         "产品以参考图"));
}

TEST(BuildGroupPrompt, ShotsBeyondFiveKeepTheLastNumeral) {
  std::vector<ShotWithImage> shots;
  // Six shots are one more than the numerals go, so the sixth, at index 5, must reuse 五 rather
  // than read past the last numeral.
  for (int i = 0; i < 6; ++i)
    shots.push_back(video_shot("s" + std::to_string(i), i));
  const std::string prompt = build_group_prompt(shots, std::nullopt, std::nullopt);
  EXPECT_EQ(prompt, "镜头一：s0\n镜头二：s1\n镜头三：s2\n镜头四：s3\n镜头五：s4\n镜头五：s5\n" +
                        s(kClosingPlain));
}

// One shot whose content brings the whole prompt to the given number of characters.
std::vector<ShotWithImage> shot_of_prompt_length(std::size_t length) {
  // Characters the prompt has besides the content. The length asked for must be at least this,
  // because the unsigned subtraction below would wrap around.
  const std::size_t fixed = text::scalar_count("镜头一：\n") + text::scalar_count(kClosingPlain);
  ShotWithImage shot = video_shot("a", 0);
  shot.content.clear();
  // One-byte and three-byte characters alternate, so the byte count is about twice the character
  // count and a limit applied to bytes would show.
  for (std::size_t i = 0; i < length - fixed; ++i)
    shot.content += i % 2 ? "字" : "a";
  return {shot};
}

TEST(BuildGroupPrompt, PromptOfTheLimitStaysWhole) {
  // Exactly at the limit, nothing is cut and no ellipsis is added.
  const auto shots = shot_of_prompt_length(kMaxPromptChars);
  const std::string prompt = build_group_prompt(shots, std::nullopt, std::nullopt);
  EXPECT_EQ(prompt, "镜头一：" + shots[0].content + "\n" + s(kClosingPlain));
  EXPECT_EQ(text::scalar_count(prompt), 7900u);
}

TEST(BuildGroupPrompt, PromptOverTheLimitIsCutWithAnEllipsis) {
  // One character too many: 7901 are cut to 7900 and the ellipsis is added after that, so the
  // result again has 7901. The limit covers the kept text, not the ellipsis.
  const auto shots = shot_of_prompt_length(kMaxPromptChars + 1);
  const std::string prompt = build_group_prompt(shots, std::nullopt, std::nullopt);
  // The closing sentence loses its final "。" and the ellipsis takes its place.
  std::string closing(kClosingPlain);
  // resize counts bytes, so the full stop's byte length is taken off, not 1.
  closing.resize(closing.size() - std::string_view("。").size());
  EXPECT_EQ(prompt, "镜头一：" + shots[0].content + "\n" + closing + "…");
  EXPECT_EQ(text::scalar_count(prompt), 7901u);
}

TEST(BuildGroupPrompt, LongPromptsAreCutByCharactersNotBytes) {
  // The cut removes 1100 characters, more than the closing sentence has, so it falls within the
  // mixed content. Cutting at a byte position could split a three-byte character there, which the
  // UTF-8 check would catch.
  const auto shots = shot_of_prompt_length(9000);
  const std::string prompt = build_group_prompt(shots, std::nullopt, std::nullopt);
  EXPECT_EQ(text::scalar_count(prompt), 7901u);
  EXPECT_TRUE(text::is_valid_utf8(prompt));
  EXPECT_TRUE(prompt.ends_with("…"));
}

TEST(GroupReferences, KeepsEachCharacterAndImageOnce) {
  // c1 comes back in later shots and c3 shares its image k1, so both repeats are dropped. c2 and
  // c4 both lack an image and are both kept: a missing image never counts as a shared one.
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0), {person("c1", "甲", "k1"), person("c2", "乙")}),
      with_references(video_shot("b", 1), {person("c1", "甲", "k1"), person("c3", "丙", "k1")}),
      with_references(video_shot("c", 2),
                      {person("c1", "甲", "k1"), person("c4", "丁"), product("p1", "杯", "k2")}),
  };
  // The list holds pointers into the shots, so the shots must outlive it and their reference
  // vectors must not be changed while it is in use.
  const GroupReferences refs = group_references(shots);
  std::vector<std::string> kept;
  for (const CharacterReference* r : refs)
    kept.push_back(r->character_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"c1", "c2", "c4", "p1"}));
  // Borrowed from the shots, not copied.
  EXPECT_EQ(refs[0], &shots[0].references[0]);
}

// Fixed results guard against an accidental change of the hash input or method. The first two
// share the same text and differ only in references, so the references must take part in the hash.
TEST(PromptHash, GoldenValues) {
  const CharacterReference with_key = person("c1", "甲", "k1.png");
  const CharacterReference without_key = person("c2", "乙");
  EXPECT_EQ(prompt_hash("镜头一：走", {&with_key, &without_key}), "a6c96b39ba0a75c6");
  EXPECT_EQ(prompt_hash("镜头一：走", {}), "32f99b9f1e4ce0d8");
  EXPECT_EQ(prompt_hash("", {}), "cbf29ce484222325");
}

}  // namespace
}  // namespace kivo::video
