/*
 * Checks two things around rewriting a refused act: which task errors is_moderation_error
 * recognises, and what messages builds for the model. The system message is tested by the quoted
 * texts it must hold in order and by parsing its JSON template. The user message is compared as a
 * whole, since it lays out the shots of the act line by line.
 */
#include "services/video/rewrite/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/video/rewrite/gate.hpp"
#include "support/json.hpp"

namespace kivo::video::rewrite {
namespace {

TEST(ModerationError, Cases) {
  struct Case {
    std::string_view error;
    bool expected;
  };
  // Known phrases are found anywhere in the error, whatever the case of Latin letters, so
  // surrounding text or a task id does no harm. Spacing must match: two spaces in "sensitive
  // information" break the phrase. The refused Chinese sentence shows that 可能包含敏感信息 alone is not
  // enough.
  const Case cases[] = {
      {"OutputVideoSensitiveContentDetected", true},
      {"task failed: OUTPUTVIDEOSENSITIVECONTENTDETECTED (code 4001)", true},
      {"The input may contain Sensitive Information.", true},
      {"生成的视频可能包含敏感信息", true},
      {"任务处理失败，请稍后重试；如持续失败，请联系客服并提供任务ID", true},
      {"任务处理失败，请稍后重试；如持续失败，请联系客服并提供任务id：t-1", true},
      {"视频生成超时，请稍后重试", false},
      {"sensitive  information", false},
      {"输入文本或生成内容可能包含敏感信息", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(is_moderation_error(c.error), c.expected);
  }
}

// The system message comes first and is present even for an act without shots, so the tests need
// none.
std::string system_message() {
  return messages({})[0].content;
}

// Each rule's quoted texts, in the order the rules are given.
TEST(RewriteMessages, SystemMessageCarriesEveryRuleInOrder) {
  const std::vector<std::string_view> literals = {
      kRewriteRolePhrase,
      "输入文本或生成内容可能包含敏感信息",
      "shot_no",
      "地点｜时段",
      "客厅沙发区｜夜晚",
      "次日黎明",
      "中文景别名称 (英文专业术语)",
      "全景 (Wide Shot)",
      "中景 (Medium Shot)",
      "特写 (Close-Up)",
      "具体的中文运镜方式 (英文专业术语)",
      "缓慢推近 (Slow Push In)",
      "垂直下摇 (Tilt Down)",
      "跟拍 (Tracking Shot)",
      "固定镜头 (Static Shot)",
      "缓慢下移",
      "【音效】",
      "角色名：具体台词",
      "主持人：为什么叫中期选举？",
      "旁白：具体内容",
      "“对白：”“台词：”“角色名：”",
      "[本镜地点｜本镜时段（已知时）]",
      "[本镜基调与氛围]",
      "[景别名称 (英文专业术语)]",
      "[运镜方式 (英文专业术语)]",
      "[具体的视觉画面、角色动作、神态、光影与环境细节]",
      "[关键动作与环境音效]",
      "[角色名/旁白：具体台词或旁白，多句用换行分隔且逐行标明说话人]",
  };
  const std::string text = system_message();
  std::size_t from = 0;
  for (const auto literal : literals) {
    SCOPED_TRACE(literal);
    // Searching on from the end of the previous match makes the order count: a text that occurs
    // only earlier is not found.
    const auto at = text.find(literal, from);
    // Must stop the test here, because the next step would otherwise compute a position from npos.
    ASSERT_NE(at, std::string::npos);
    from = at + literal.size();
  }
}

TEST(RewriteMessages, TemplateHasTheAnswerShape) {
  const std::string text = system_message();
  const auto start = text.find("{\"shots\"");
  // The template has to stay on one line, since the JSON is taken up to the next newline.
  const auto end = text.find('\n', start);
  const auto shape = parse_json_strict(std::string_view(text).substr(start, end - start));
  ASSERT_TRUE(shape);
  const json& shot = (*shape)["shots"][0];
  EXPECT_EQ(shape->size(), 1u);
  EXPECT_EQ(shot["shot_no"], 1);
  std::vector<std::string> keys;
  for (const auto& [key, value] : shot.items())
    keys.push_back(key);
  // json keeps its keys sorted, so they are listed alphabetically here and say nothing about their
  // order in the template.
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "camera", "mood", "scene", "shot_no",
                                            "shot_size", "visual"}));
  EXPECT_EQ(shot["audio"].size(), 2u);
}

TEST(RewriteMessages, UserMessageListsTheActWithoutMusic) {
  db::models::Shot first{};
  first.act_scene = "客厅｜夜晚";
  first.act_mood = "安静";
  first.shot_size = "中景";
  first.camera = "固定";
  first.content = "她合上书。";
  // The music line in the middle must vanish while the lines around it keep their order.
  first.audio = "【音效】：翻书声\nBGM：钢琴\n林：睡吧。";
  // Only the content is set. The expected text still shows the empty labels, so the layout is the
  // same for a sparse shot.
  db::models::Shot second{};
  second.content = "灯灭了。";
  const auto list = messages(std::vector<db::models::Shot>{first, second});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].role, "system");
  EXPECT_EQ(list[1].role, "user");
  EXPECT_EQ(list[1].content,
            "请改写以下这一幕，必须返回 2 个镜头，镜号和顺序均保持不变。\n"
            "\n【第1镜】\n场景：客厅｜夜晚\n氛围：安静\n景别：中景\n运镜：固定\n\n"
            "画面：她合上书。\n\n【音效】：翻书声\n林：睡吧。\n"
            "\n【第2镜】\n场景：\n氛围：\n景别：\n运镜：\n\n画面：灯灭了。\n\n\n");
}

}  // namespace
}  // namespace kivo::video::rewrite
