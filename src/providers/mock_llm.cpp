/*
 * Answers a chat request with one of three fixed JSON texts, chosen by Chinese phrases in the
 * first system message. Those phrases tie this code to the wording of the prompts: if one is
 * reworded on either side alone, the request falls through to the shot list. The requested
 * response format has no influence on the answer.
 */
#include "providers/mock_llm.hpp"

namespace kivo::mock_llm {
namespace {

constexpr std::string_view kComicAnswer =
    R"PROMPT({"acts": ["开场：城市天台黄昏，主角阿林独自站着望向远方，风吹动衣角。他缓缓走到天台边缘，望向远处的城市天际线，晚霞铺满天际。", "闪回：童年雨夜，小小的阿林被一群孩子推倒在泥水里。回到天台，成年的阿林眼神燃烧，握紧拳头，转身大步走向楼梯间。"]})PROMPT";

// Under "acts" this answer holds objects with a title and shots, where the comic answer holds
// plain strings. One shot has an empty dialogue, so readers of the answer meet that case too.
constexpr std::string_view kVideoAnswer =
    R"PROMPT({"acts": [{"title": "黄昏天台", "shots": [{"scene": "城市高楼天台", "mood": "黄昏暖橙逆光、安静而压抑", "shot_size": "大远景 Ext. Wide Shot", "camera": "推镜头 Push In", "visual": "黄昏天台，主角阿林独自站在天台边缘望向远方的城市天际线，暖橙色晚霞铺满天际，风吹动衣角。", "audio": {"sfx": "城市远景车流底噪、风声掠过", "dialogue": "旁白：这是阿林回到这座城市的第三年。"}}, {"scene": "城市高楼天台", "mood": "黄昏暖橙逆光、压抑中透出坚定", "shot_size": "中景 Medium Shot", "camera": "摇镜头 Pan/Tilt", "visual": "阿林缓缓转身，神情坚定，夕阳在身后勾出轮廓光，他望向楼梯间的方向。", "audio": {"sfx": "衣料摩擦声", "dialogue": "阿林：这一次，我绝不会再逃了。"}}]}, {"title": "雨夜闪回", "shots": [{"scene": "童年巷口、雨夜泥地", "mood": "冷蓝雨幕、委屈与愤怒交织", "shot_size": "全景 Wide Shot", "camera": "跟镜头 Tracking Shot", "visual": "闪回：童年雨夜，小小的阿林被一群孩子推倒在泥水里，雨水顺着刘海滴落，他攥紧拳头撑地抬头。", "audio": {"sfx": "雨声密集、泥水飞溅", "dialogue": ""}}, {"scene": "城市高楼天台", "mood": "冷蓝转暖橙、压抑后的爆发", "shot_size": "特写 Close-Up", "camera": "升降 Jib Up/Down", "visual": "回到天台，成年的阿林眼神燃烧，握紧的拳指节发白，转身大步走向楼梯间，门被推开时光从缝里涌出。", "audio": {"sfx": "金属门轴吱呀、脚步声由缓到急", "dialogue": "旁白：有些债，总要有人来还。"}}]}]})PROMPT";

constexpr std::string_view kShotListAnswer =
    R"PROMPT({"shots": [{"content": "开场：城市天台黄昏，主角阿林独自站着望向远方，风吹动衣角。"}, {"content": "阿林转身，神情坚定地说：「这一次，我绝不会再逃了。」"}, {"content": "闪回：童年雨夜，小小的阿林被一群孩子推倒在泥水里。"}, {"content": "回到天台，阿林握紧拳头，眼神燃烧，转身走向楼梯间。"}]})PROMPT";

// The view points into the message, so it is valid only while messages lives. A missing role gives
// an empty view, in which no phrase is found.
std::string_view first_content(const std::vector<providers::Message>& messages,
                               std::string_view role) {
  for (const auto& message : messages) {
    if (message.role == role)
      return message.content;
  }
  return {};
}

}  // namespace

std::string MockLlmProvider::complete(const std::vector<providers::Message>& messages,
                                      const providers::LlmParams& /*params*/,
                                      std::string_view /*token*/) {
  std::string_view system = first_content(messages, "system");
  std::string_view user = first_content(messages, "user");
  // Tested first, so a system prompt with both phrases gets the film answer. The marker in the
  // user message matters in this branch only.
  if (system.find("影视分镜头脚本") != std::string_view::npos)
    return user.find("[mock空响应]") != std::string_view::npos ? "" : std::string(kVideoAnswer);
  if (system.find("故事视觉化拆分专家") != std::string_view::npos)
    return std::string(kComicAnswer);
  return std::string(kShotListAnswer);
}

}  // namespace kivo::mock_llm
