/*
 * Checks the text prompts built for shots, comic pages, characters and products. Short prompts are
 * compared whole. The long fixed instructions are checked by their byte length, opening or closing
 * words and position, so rewording them means updating the numbers here.
 */
#include <gtest/gtest.h>

#include "services/generation/image_prompts.hpp"

namespace kivo {
namespace {

// Closes every shot prompt, even when all other parts are blank.
constexpr std::string_view kSuffix =
    "comic panel, clean composition, high detail, cinematic lighting";
constexpr std::string_view kComicRequest = "将以上信息生成一个不规则的多格漫画";

TEST(ShotPrompt, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view name;
    std::optional<std::string_view> own;
    std::string_view content;
    V characters;
    std::optional<std::string_view> style;
    std::string expected;
  };
  const std::string s(kSuffix);
  // The order is style, then own prompt or content, then characters, then the suffix. A blank own
  // prompt counts as absent, and the ideographic space U+3000 counts as blank too.
  const Case cases[] = {
      {"content only", " ", "雨夜街头", {}, std::nullopt, "雨夜街头, " + s},
      {"own prompt replaces the content", " 特写 ", "雨夜街头", {}, "水彩", "水彩, 特写, " + s},
      {"characters in order, blanks left out",
       std::nullopt,
       "奔跑",
       {" 少年 ", "\u3000", "老人"},
       "",
       "奔跑, 少年, 老人, " + s},
      {"everything blank", "", " ", {""}, " ", s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generation::build_shot_prompt(c.own, c.content, c.characters, c.style), c.expected);
  }
}

TEST(ComicShotPrompt, Cases) {
  EXPECT_EQ(generation::build_comic_shot_prompt(" ", std::nullopt), kComicRequest);
  EXPECT_EQ(generation::build_comic_shot_prompt(" 少年奔跑 ", " 水彩 "),
            "水彩, 少年奔跑\n" + std::string(kComicRequest));
  EXPECT_EQ(generation::build_comic_shot_prompt("少年奔跑", ""),
            "少年奔跑\n" + std::string(kComicRequest));
  // Sizes are in bytes, not characters: the request has 17 characters of 3 bytes each, which makes
  // 51.
  EXPECT_EQ(std::string_view(kComicRequest).size(), 51u);
  EXPECT_EQ(kSuffix.size(), 63u);
}

TEST(CharacterPrompt, Cases) {
  // With blank inputs only the fixed instructions remain, so this value serves below as the
  // expected tail of longer prompts.
  const std::string sheet = generation::build_character_prompt(" ", std::nullopt);
  EXPECT_EQ(sheet.size(), 929u);
  EXPECT_TRUE(sheet.starts_with("将以上的信息作为唯一设定依据"));
  EXPECT_EQ(generation::build_character_prompt("短发少年", "水彩"), "短发少年, 水彩\n" + sheet);

  const std::string clothed = generation::build_clothed_character_prompt("", " 水彩 ");
  // The tail is cut from the result itself, so this checks the two heading lines and the total
  // length, not the wording of the 647-byte middle block. A blank appearance keeps its label.
  EXPECT_EQ(clothed, "人物外貌：\n画风：水彩" + clothed.substr(clothed.size() - 647 - 929));
  EXPECT_EQ(clothed.size(), std::string_view("人物外貌：\n画风：水彩").size() + 647 + 929);
  EXPECT_TRUE(clothed.ends_with(sheet));
  // The middle block must begin and end with a line break, so it runs into neither the headings
  // nor the 929-byte sheet.
  EXPECT_EQ(clothed.substr(clothed.size() - 929 - 647, 1), "\n");
  EXPECT_EQ(clothed.substr(clothed.size() - 929 - 1, 1), "\n");
}

TEST(ProductPrompt, Cases) {
  const std::string header = "产品名称：\n尺寸参考：\n画风：\n";
  const std::string with_refs = generation::build_product_prompt(" ", "", "\u3000", " ", true);
  EXPECT_TRUE(with_refs.starts_with(header + "第一张参考图确定唯一目标产品"));
  // Blank fields keep their labels but a blank note adds no line. Without references only the
  // first of the three lengths changes, from 160 to 157.
  EXPECT_EQ(with_refs.size(), header.size() + 160 + 133 + 1025);
  const std::string designed = generation::build_product_prompt("水杯", "10cm", "", "线稿", false);
  const std::string designed_header = "产品名称：水杯\n尺寸参考：10cm\n画风：线稿\n";
  EXPECT_TRUE(designed.starts_with(designed_header + "根据产品名称"));
  EXPECT_EQ(designed.size(), designed_header.size() + 157 + 133 + 1025);
  EXPECT_TRUE(designed.ends_with("错位排版。"));
  const std::string noted =
      generation::build_product_prompt("水杯", "10cm", " 磨砂 ", "线稿", false);
  // A note adds one line right after the headings and leaves everything behind it unchanged.
  EXPECT_EQ(noted, designed_header + "补充说明：磨砂\n" + designed.substr(designed_header.size()));
}

}  // namespace
}  // namespace kivo
