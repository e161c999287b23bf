/*
 * Checks how MockLlmProvider picks one of its canned answers from phrases in the messages, and
 * that the film and comic answers can be read by the storyboard parsers. The answers are told
 * apart by their length in bytes, so editing a canned text usually means updating the numbers
 * here.
 */
#include "providers/mock_llm.hpp"

#include <gtest/gtest.h>

#include "services/storyboard/json.hpp"
#include "services/storyboard/prompts.hpp"

namespace kivo::mock_llm {
namespace {

std::string answer(std::string system, std::string user) {
  MockLlmProvider provider;
  return provider.complete({{"system", std::move(system)}, {"user", std::move(user)}}, {}, "");
}

TEST(MockLlmProvider, ChoosesByPromptPhrases) {
  struct Case {
    std::string_view name;
    std::string system, user;
    std::size_t bytes;
  };
  // The first two rows use the real system prompts, so rewording one until its key phrase is gone
  // fails here. The film phrase wins over the comic one, and the empty-answer marker, found
  // anywhere in the user text, works with the film phrase but not in the comic or default rows.
  const Case cases[] = {
      {"film prompt", std::string(storyboard::VIDEO_SYSTEM_PROMPT), "故事文本：\n雨夜", 1671},
      {"comic prompt", std::string(storyboard::COMIC_SYSTEM_PROMPT), "故事文本：\n雨夜", 354},
      {"both phrases give the film", "影视分镜头脚本 故事视觉化拆分专家", "", 1671},
      {"neither gives the shot list", "你是助手", "[mock空响应]", 394},
      {"empty answer asked with the film prompt", "影视分镜头脚本", "x[mock空响应]x", 0},
      {"empty-answer marker ignored by the comic prompt", "故事视觉化拆分专家", "[mock空响应]",
       354},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.system, c.user).size(), c.bytes);
  }
}

// The film phrase appears in an assistant message and in a second system message, and neither
// counts: the first system message decides. An empty conversation also gets the 394-byte default.
TEST(MockLlmProvider, FirstMessageOfEachRoleCounts) {
  MockLlmProvider provider;
  const std::string reply = provider.complete(
      {{"assistant", "影视分镜头脚本"}, {"system", "你是助手"}, {"system", "影视分镜头脚本"}}, {},
      "");
  EXPECT_EQ(reply.size(), 394u);
  EXPECT_EQ(provider.complete({}, {}, "").size(), 394u);
}

TEST(MockLlmProvider, CannedAnswersParse) {
  const auto film = storyboard::extract_acts_json(answer("影视分镜头脚本", ""));
  // ASSERT stops the test here, since the lines below index into the acts.
  ASSERT_EQ(film.size(), 2u);
  EXPECT_EQ(film[0].title, "黄昏天台");
  ASSERT_EQ(film[1].shots.size(), 2u);
  EXPECT_EQ(film[1].shots[0].audio, "【音效】：雨声密集、泥水飞溅");
  EXPECT_EQ(film[1].shots[1].audio,
            "【音效】：金属门轴吱呀、脚步声由缓到急\n旁白：有些债，总要有人来还。");
  EXPECT_EQ(storyboard::extract_comic_acts(answer("故事视觉化拆分专家", "")).size(), 2u);
}

}  // namespace
}  // namespace kivo::mock_llm
