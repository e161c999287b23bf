/*
 * Checks how voice_references turns the spoken lines of shots into voice bindings: speaker, voice
 * id, shot number and image number. A line's speaker is matched by name to the characters bound in
 * the same shot, and the image number is found in the list from group_references, so that list has
 * to be built from the same shots first. A narrator's voice is passed separately and has no image.
 * Ambiguous names and voiced speakers missing from the list must fail with an error, while lines
 * without a usable voice are passed over.
 */
#include "services/video/prompt/voices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/expect_app_error.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::video {

// GoogleTest finds this through the type's namespace, so it must stay outside the anonymous
// namespace below. A failed comparison then shows the JSON of a binding.
void PrintTo(const VideoVoiceReference& voice, std::ostream* out) {
  *out << dump_json(to_json(voice));
}

namespace {

using testkit::person;
using testkit::product;
using testkit::video_shot;
using testkit::with_references;

// All shots made here have the same index 0. The shot numbers expected in the results therefore
// come from the place in the vector, counted from 1.
ShotWithImage shot_saying(std::string audio, std::vector<CharacterReference> refs) {
  ShotWithImage shot = with_references(video_shot("s", 0), std::move(refs));
  shot.audio = std::move(audio);
  return shot;
}

struct VoiceCase {
  std::string name;
  std::string audio;
  // The narrator's voice id; nullopt means that narration binds nothing.
  std::optional<std::string> narrator;
  // In the order in which the lines bind; empty when the sound is valid but gives no voice.
  std::vector<VideoVoiceReference> expected;
};

TEST(VoiceReferences, DialogueLines) {
  // The two last values are the shot and the image number, both counted from 1.
  const VideoVoiceReference ming{"小明", "v-ming", 1, 1};
  const VideoVoiceReference narrator{"旁白", "v-narrator", 1, std::nullopt};
  // The speaker is the text before the first colon of either width, without leading dashes or
  // stars and surrounding brackets. "- 【小明】：你好" gives 小明, and "小明：时间：三点" does too. Labels for
  // sound or music and template words are not speakers, and a line with nothing after the colon is
  // ignored.
  const std::vector<VoiceCase> cases = {
      {"dash, brackets and full-width colon", "- 【小明】：你好", std::nullopt, {ming}},
      {"ASCII colon", "小明: 你好", std::nullopt, {ming}},
      {"stars and square brackets", "** [小明] ：你好", std::nullopt, {ming}},
      {"mixed brackets at both ends", "[【 小明 】]：你好", std::nullopt, {ming}},
      {"the first colon splits", "小明：时间：三点", std::nullopt, {ming}},
      {"carriage returns are dropped", "小明：你好\r\n小明：再见\r", std::nullopt, {ming}},
      {"repeated lines bind once", "小明：你好\n小明：再见", std::nullopt, {ming}},
      {"nothing after the colon", "小明：  ", std::nullopt, {}},
      {"no colon", "小明你好", std::nullopt, {}},
      {"empty speaker", "：你好", std::nullopt, {}},
      {"brackets only", "【】：你好", std::nullopt, {}},
      {"sound effects", "音效：雷声", std::nullopt, {}},
      {"bgm in capitals", "BGM：钢琴", std::nullopt, {}},
      {"sfx in mixed case", "SfX: boom", std::nullopt, {}},
      {"template labels",
       "对白：x\n台词：x\n角色名：x\n音效/SFX：x\n角色台词：x",
       std::nullopt,
       {}},
      {"narrator with a voice", "旁白：那天下着雨", "v-narrator", {narrator}},
      {"narrator without a voice", "旁白：那天下着雨", std::nullopt, {}},
      {"a name of nobody in the shot", "小红：你好", std::nullopt, {}},
      {"a name that differs by case", "xiaoming：hi", std::nullopt, {}},
      {"narrator then speaker keep line order",
       "旁白：雨\n小明：你好",
       "v-narrator",
       {narrator, ming}},
  };
  // Xiaoming has a voice so that the lower-case line "xiaoming：hi" would bind v-x if case were
  // ignored.
  const std::vector<CharacterReference> refs = {person("c1", "小明", "k1", "v-ming"),
                                                person("c2", "Xiaoming", "k2", "v-x")};
  for (const VoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ShotWithImage> shots = {shot_saying(c.audio, refs)};
    EXPECT_EQ(voice_references(shots, group_references(shots), c.narrator), c.expected);
  }
}

TEST(VoiceReferences, SpeakersWithoutAVoiceOrProductsBindNothing) {
  // Both names match somebody in the shot, but neither has a voice: no match and a match without a
  // voice end the same way, without an error.
  const std::vector<ShotWithImage> shots = {
      shot_saying("小明：你好\n杯子：我是杯子",
                  {person("c1", "小明", "k1"), product("p1", "杯子", "k2")}),
  };
  EXPECT_TRUE(voice_references(shots, group_references(shots), std::nullopt).empty());
}

TEST(VoiceReferences, NamesAreComparedTrimmed) {
  // The stored name has spaces around it and the line has none. The binding carries the trimmed
  // name.
  const std::vector<ShotWithImage> shots = {
      shot_saying("小明：你好", {person("c1", " 小明 ", "k1", "v")})};
  EXPECT_EQ(voice_references(shots, group_references(shots), std::nullopt),
            (std::vector<VideoVoiceReference>{{"小明", "v", 1, 1}}));
}

TEST(VoiceReferences, ImageIndexIsThePlaceInTheGroupList) {
  // Repeats are dropped per shot, not per group: 甲 speaks in shots 1 and 2 and is bound in both.
  const std::vector<ShotWithImage> shots = {
      shot_saying("甲：一", {person("a", "甲", "ka", "va"), person("b", "乙", "kb", "vb")}),
      shot_saying("乙：二\n甲：三", {person("b", "乙", "kb", "vb"), person("a", "甲", "ka", "va")}),
      // 丙 shares 甲's image, so it goes out as reference 1 and takes that number.
      shot_saying("丙：四", {person("c", "丙", "ka", "vc")}),
  };
  // The group list is 甲 (ka), 乙 (kb). In shot 2 the bindings follow the lines, 乙 before 甲, and
  // keep image numbers 2 and 1 although that shot lists its characters the other way round.
  const std::vector<VideoVoiceReference> expected = {
      {"甲", "va", 1, 1}, {"乙", "vb", 2, 2}, {"甲", "va", 2, 1}, {"丙", "vc", 3, 1}};
  EXPECT_EQ(voice_references(shots, group_references(shots), std::nullopt), expected);
}

TEST(VoiceReferences, TwoCandidatesWithAVoiceAreAmbiguous) {
  // Only one of the two has a voice, and that is enough for an error, because the line does not
  // tell which one is speaking. The silent first shot makes the message name shot 2.
  const std::vector<ShotWithImage> shots = {
      shot_saying("", {}),
      shot_saying("小明：你好", {person("c1", "小明", "k1", "v1"), person("c2", "小明", "k2")}),
  };
  testkit::expect_app_error(
      [&] { voice_references(shots, group_references(shots), std::nullopt); },
      "本段第 2 镜绑定了多个名为「小明」的角色，请区分角色库名称并更新台词中的说话人",
      "invalid_character");
}

TEST(VoiceReferences, TwoCandidatesWithoutAnyVoiceAreIgnored) {
  // Neither choice would give a voice, so the shared name has no effect and is no error.
  const std::vector<ShotWithImage> shots = {
      shot_saying("小明：你好", {person("c1", "小明", "k1"), person("c2", "小明", "k2")}),
  };
  EXPECT_TRUE(voice_references(shots, group_references(shots), std::nullopt).empty());
}

TEST(VoiceReferences, VoicedSpeakerMissingFromTheListFails) {
  const std::vector<ShotWithImage> shots = {
      shot_saying("小明：你好", {person("c1", "小明", "k1", "v1")})};
  // An empty list is passed on purpose. A character with a voice but no image number must stop the
  // request, not go out without the number.
  testkit::expect_app_error([&] { voice_references(shots, GroupReferences{}, std::nullopt); },
                            "找不到角色「小明」的参考图", "invalid_character");
}

TEST(VoiceReferences, JsonLeavesOutAMissingImageIndex) {
  EXPECT_EQ(dump_json(to_json({"小明", "v1", 2, 3})),
            R"({"speaker":"小明","voice_id":"v1","shot":2,"image_index":3})");
  // The key is left out altogether for the narrator, not written as null.
  EXPECT_EQ(dump_json(to_json({"旁白", "vn", 1, std::nullopt})),
            R"({"speaker":"旁白","voice_id":"vn","shot":1})");
}

}  // namespace
}  // namespace kivo::video
