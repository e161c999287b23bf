/*
 * Checks the limits on characters in an act by comparing lists from before and after a change, and
 * the grouping of characters from shots that belong to no act. The limit cases build their lists
 * with pairs() and plus(), and an empty expected error marks a change that must pass.
 */
#include <gtest/gtest.h>

#include "services/shots/act_limits.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::shots {
namespace {

using testkit::person;
using testkit::product;
using testkit::video_shot;
using testkit::with_references;

// Names depend on the index alone, so a longer list extends a shorter one: pairs(4, 0) is c0 to
// c3, and pairs(5, 0) adds just c4. Voiced names carry an extra "v" and never clash with the plain
// ones.
std::vector<CharacterPair> pairs(int plain, int voiced, const std::string& prefix = "c") {
  std::vector<CharacterPair> out;
  for (int i = 0; i < plain; ++i)
    out.push_back({prefix + std::to_string(i), false});
  for (int i = 0; i < voiced; ++i)
    out.push_back({prefix + "v" + std::to_string(i), true});
  return out;
}

std::vector<CharacterPair> plus(std::vector<CharacterPair> list, std::vector<CharacterPair> more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

TEST(ValidateCharacterAdditions, LimitsOnlyWhatAChangeAdds) {
  const std::string five = "本幕最多选择 5 个角色";
  const std::string two = "本幕最多选择 2 个已绑定音色的角色";
  struct Case {
    std::string name;
    std::vector<CharacterPair> before, after;
    std::string error;
  };
  // In "voiced is reported first", five characters with two voiced gain a voiced one, which breaks
  // both limits at six and three; the voiced message wins. Lists already over a limit pass if the
  // change adds nothing that counts against it.
  const Case cases[] = {
      {"five is the limit", pairs(4, 0), pairs(5, 0), ""},
      {"a sixth is refused", pairs(5, 0), plus(pairs(5, 0), {{"new", false}}), five},
      {"two voiced is the limit", pairs(0, 1), pairs(0, 2), ""},
      {"a third voiced is refused", pairs(0, 2), pairs(0, 3), two},
      {"voiced is reported first", pairs(3, 2), plus(pairs(3, 2), {{"new", true}}), two},
      {"an unvoiced addition beside three voiced", pairs(0, 3), plus(pairs(0, 3), {{"n", false}}),
       ""},
      {"an act over the limit may lose characters", pairs(7, 3), pairs(6, 3), ""},
      {"an act over the limit may keep its characters", pairs(7, 3), pairs(7, 3), ""},
      {"a character gaining a voice counts as added", pairs(0, 2),
       plus(pairs(0, 2), {{"c0", true}}), two},
  };
  for (const auto& c : cases) {
    if (c.error.empty())
      EXPECT_NO_THROW(validate_character_additions(c.before, c.after)) << c.name;
    else
      testkit::expect_app_error([&] { validate_character_additions(c.before, c.after); }, c.error,
                                "invalid_character");
  }
}

TEST(LegacyGroupCharacters, RunsOfFiveActLessShotsAfterTheActs) {
  std::vector<video::ShotWithImage> shots{
      with_references(video_shot("a", 0, 1), {person("in-act", "甲")}),
  };
  for (int i = 0; i < 6; ++i)
    shots.push_back(video_shot("x" + std::to_string(i), i + 1));
  shots[1] =
      with_references(shots[1], {person("p", "乙", std::nullopt, "voice-1"), product("g", "物")});
  shots[2] = with_references(shots[2], {person("p", "乙", std::nullopt, "voice-1")});
  shots[6] = with_references(shots[6], {person("q", "丙")});

  // Shots 1 to 5 form the first run and shot 6 the second; shot 0 is in an act, so its character
  // appears in neither.
  const auto runs = legacy_group_characters(shots);
  ASSERT_EQ(runs.size(), 2u);
  // Compared as a set because the order within this run is not part of the check.
  EXPECT_EQ(std::set(runs[0].begin(), runs[0].end()),
            (std::set<CharacterPair>{{"p", true}, {"g", false}}));
  EXPECT_EQ(runs[1], (std::vector<CharacterPair>{{"q", false}}));
  EXPECT_TRUE(legacy_group_characters(std::span(shots).first(1)).empty());
}

}  // namespace
}  // namespace kivo::shots
