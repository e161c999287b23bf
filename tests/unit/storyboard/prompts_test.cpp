/*
 * Pins the fixed prompt texts by length, start and end, and checks which prompt a type selects and
 * how the messages are built from it.
 */
#include <gtest/gtest.h>

#include "services/storyboard/prompts.hpp"

namespace kivo {
namespace {

TEST(StoryboardPrompts, FixedTextsAndChoice) {
  // size() counts bytes, not characters, so an edit to the prompt that changes its UTF-8 length
  // must change this number too.
  EXPECT_EQ(storyboard::COMIC_SYSTEM_PROMPT.size(), 1494u);
  EXPECT_EQ(storyboard::VIDEO_SYSTEM_PROMPT.size(), 6138u);
  EXPECT_TRUE(storyboard::COMIC_SYSTEM_PROMPT.ends_with("代码块标记。\n"));
  EXPECT_TRUE(storyboard::VIDEO_SYSTEM_PROMPT.ends_with("多余字段。\n"));
  EXPECT_TRUE(storyboard::COMIC_SYSTEM_PROMPT.starts_with(
      "# Role: 资深漫画分镜师 / 故事视觉化拆分专家\n\n"));
  EXPECT_NE(storyboard::VIDEO_SYSTEM_PROMPT.find("“影视分镜头脚本”"), std::string_view::npos);
  // The match is exact: "Video" with a capital gets the comic prompt, as does an empty type.
  for (std::string_view type : {"comic", "image", "replacement", "", "Video"})
    EXPECT_EQ(storyboard::system_prompt_for(type), storyboard::COMIC_SYSTEM_PROMPT) << type;
  EXPECT_EQ(storyboard::system_prompt_for("video"), storyboard::VIDEO_SYSTEM_PROMPT);
}

TEST(StoryboardPrompts, SplitMessages) {
  const auto messages = storyboard::split_messages("video", "雨夜。\n");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(messages[0].content, storyboard::VIDEO_SYSTEM_PROMPT);
  EXPECT_EQ(messages[1], (providers::Message{"user", "故事文本：\n雨夜。\n"}));
}

}  // namespace
}  // namespace kivo
