/*
 * Checks the two caps that validate_act_characters puts on an act: 2 characters with a voice and 5
 * references. The function gets the ids of a group's shots and the list of shots; the first id
 * decides the act, and then that act's shots are counted, including those outside the group. If
 * the first shot has no act or is not found, only the listed shots count. The tests place
 * characters on both sides of each cap and expect either silence or one exact error.
 */
#include "services/video/prompt/limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/expect_app_error.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::video {
namespace {

using testkit::person;
using testkit::product;
using testkit::video_shot;
using testkit::with_references;

// The tests compare these texts in full, so a changed limit or wording has to be changed here as
// well.
constexpr std::string_view kVoiceLimit = "本幕最多选择 2 个已绑定音色的角色，请调整角色后重试";
constexpr std::string_view kReferenceLimit = "本幕最多支持 5 张人物与产品参考图，请调整绑定后重试";

// Every character made here has the same voice id, "voice". Three of them still exceed the limit,
// so it counts characters, not distinct voices.
CharacterReference voiced(int n) {
  return person("v" + std::to_string(n), "有声" + std::to_string(n), std::nullopt, "voice");
}
// The id prefix differs from that of voiced, so silent(1) and voiced(1) are two characters.
// Neither has an image, so they cannot merge through a shared one.
CharacterReference silent(int n) {
  return person("p" + std::to_string(n), "无声" + std::to_string(n));
}

TEST(ValidateActCharacters, VoiceLimitIsCheckedFirst) {
  // Three voiced and six in all: both limits are over, the voice limit decides.
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0, 1),
                      {voiced(1), voiced(2), voiced(3), silent(1), silent(2), product("x", "杯")}),
  };
  testkit::expect_app_error([&] { validate_act_characters(std::vector<std::string>{"a"}, shots); },
                            kVoiceLimit, "video_provider_error");
}

TEST(ValidateActCharacters, VoiceLimitCountsTheWholeAct) {
  // Each group of the act holds one voiced character; the act holds three.
  std::vector<ShotWithImage> shots;
  // Eleven shots of act 4, with the voiced characters far apart at positions 0, 5 and 10.
  for (int i = 0; i < 11; ++i)
    shots.push_back(video_shot("s" + std::to_string(i), i, 4));
  shots[0].references = {voiced(1)};
  shots[5].references = {voiced(2)};
  shots[10].references = {voiced(3)};
  testkit::expect_app_error(
      [&] {
        // s5 and s6 hold only one voiced character between them. The error can arise only because
        // s5 leads to act 4 and its three.
        validate_act_characters(std::vector<std::string>{"s5", "s6"}, shots);
      },
      kVoiceLimit, "video_provider_error");
}

TEST(ValidateActCharacters, ReferenceLimitCountsDistinctCharactersOfTheAct) {
  // Act 1 holds p1, p2, v1, p3 and x: five, exactly at the limit. Counting p1 twice would give
  // six, and adding the three of act 2 would give eight.
  std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0, 1), {silent(1), silent(2), voiced(1)}),
      with_references(video_shot("b", 1, 1), {silent(1), silent(3), product("x", "杯")}),
      with_references(video_shot("other act", 2, 2), {silent(7), silent(8), silent(9)}),
  };
  EXPECT_NO_THROW(validate_act_characters(std::vector<std::string>{"a"}, shots));

  // The sixth distinct reference. It is checked through "b" this time, while the success above
  // went through "a" of the same act.
  shots[1].references.push_back(product("y", "包"));
  testkit::expect_app_error([&] { validate_act_characters(std::vector<std::string>{"b"}, shots); },
                            kReferenceLimit, "video_provider_error");
}

TEST(ValidateActCharacters, WithoutAnActOnlyTheGroupsShotsCount) {
  // Shots without an act, with four voiced characters in total, so counting the whole list would
  // make both accepted groups fail.
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0), {voiced(1), voiced(2)}),
      with_references(video_shot("b", 1), {voiced(3)}),
      with_references(video_shot("c", 2), {voiced(4)}),
  };
  EXPECT_NO_THROW(validate_act_characters(std::vector<std::string>{"a"}, shots));
  EXPECT_NO_THROW(validate_act_characters(std::vector<std::string>{"b", "c"}, shots));
  // The two chosen shots need not be neighbours: "a" brings two voices and "c" one, three in all.
  testkit::expect_app_error(
      [&] {
        validate_act_characters(std::vector<std::string>{"a", "c"}, shots);
      },
      kVoiceLimit, "video_provider_error");
}

TEST(ValidateActCharacters, UnknownFirstShotFallsBackToTheGroupsShots) {
  const std::vector<ShotWithImage> shots = {
      with_references(video_shot("a", 0, 1), {voiced(1), voiced(2)}),
      with_references(video_shot("b", 1, 1), {voiced(3)}),
  };
  // "gone" is no longer in the project, so the act of "b" is not the scope: only "b" counts.
  EXPECT_NO_THROW(validate_act_characters(std::vector<std::string>{"gone", "b"}, shots));
  // With no ids there is nothing to count, so the three voiced characters in the list do not
  // matter.
  EXPECT_NO_THROW(validate_act_characters(std::vector<std::string>{}, shots));
}

}  // namespace
}  // namespace kivo::video
