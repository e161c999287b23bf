/*
 * Checks the two steps a marked selection goes through: validate_selection accepts it or raises an
 * error with a message for the user, and selection_document writes it as JSON text. The document
 * is compared byte for byte, so key order, number format and omitted fields are all part of what
 * is fixed here.
 */
#include "services/replacement/model/selection.hpp"

#include <gtest/gtest.h>

#include "testkit/expect_app_error.hpp"

namespace kivo::replacement {
namespace {

using testkit::expect_app_error;

// Leaves both optional fields empty and uses one valid box, so a case differs just in frame and
// person.
Mark mark(std::uint32_t frame, std::uint64_t person = 1) {
  return Mark{frame, person, std::nullopt, std::nullopt, {0.25, 0.1, 0.5, 0.9}};
}

TEST(ValidateSelection, MarkingRulesThenAtLeastOneMark) {
  constexpr const char* kBadMarking = "人物选择或镜头分界无效，请重新标记";
  constexpr const char* kNothingMarked = "请先框选需要更换的人物";
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::vector<ShotSelection> shots;
    std::uint64_t people;
    const char* message;  // null: accepted
  };
  // A shot's end is exclusive: with shots ending at 100 and 240, frame 100 belongs to the second.
  // The last end must equal the clip's frame count, so 239 of 240 is a bad marking, and that
  // message wins although no mark exists either. A count of 0 people still accepts marks of person
  // 1.
  const Case cases[] = {
      {"one mark in one shot", 240, {{240, {mark(48)}}}, 1, nullptr},
      {"a mark in the second shot only", 240, {{100, {}}, {240, {mark(100)}}}, 1, nullptr},
      {"no person yet, marks of person 1", 240, {{240, {mark(0)}}}, 0, nullptr},
      {"the shortest clip", 120, {{120, {mark(119)}}}, 1, nullptr},
      {"every shot unmarked", 240, {{100, {}}, {240, {}}}, 1, kNothingMarked},
      {"one unmarked shot", 120, {{120, {}}}, 2, kNothingMarked},
      {"a bad marking before the missing marks", 240, {{100, {}}, {239, {}}}, 1, kBadMarking},
      {"119 frames", 119, {{119, {mark(0)}}}, 1, kBadMarking},
      {"six people", 240, {{240, {mark(0)}}}, 6, kBadMarking},
      {"a person beyond the count", 240, {{240, {mark(0, 3)}}}, 2, kBadMarking},
      {"no shot at all", 240, {}, 1, kBadMarking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip clip{c.frames, 1280, 720, {0}};
    if (c.message)
      expect_app_error([&] { validate_selection(clip, c.shots, c.people); }, c.message, "error");
    else
      EXPECT_NO_THROW(validate_selection(clip, c.shots, c.people));
  }
}

TEST(SelectionDocument, KeysSortedAtEveryDepthWithoutALineBreak) {
  // An empty optional leaves its key out instead of writing null, so "automatic" is absent here.
  EXPECT_EQ(selection_document({{240, {Mark{48, 1, 1, std::nullopt, {0.25, 0.1, 0.5, 0.9}}}}}, 1),
            R"({"numbered":false,"personCount":1,"shots":[{"end":240,"marks":[)"
            R"({"box":[0.25,0.1,0.5,0.9],"frame":48,"person":1,"track":1}]}]})");

  // The first mark has automatic set to false, which is written, unlike an empty value. Whole
  // numbers in a box keep their decimal, as in 0.0, and a shot without marks keeps an empty array.
  const std::vector<ShotSelection> shots = {
      {100, {}},
      {240,
       {Mark{100, 2, std::nullopt, false, {0.0, 0.0, 1.0, 0.5}},
        Mark{120, 1, 3, true, {0.125, 0.25, 0.375, 1.0}}}},
  };
  EXPECT_EQ(selection_document(shots, 2),
            R"({"numbered":false,"personCount":2,"shots":[{"end":100,"marks":[]},)"
            R"({"end":240,"marks":[{"automatic":false,"box":[0.0,0.0,1.0,0.5],"frame":100,)"
            R"("person":2},{"automatic":true,"box":[0.125,0.25,0.375,1.0],"frame":120,)"
            R"("person":1,"track":3}]}]})");
}

}  // namespace
}  // namespace kivo::replacement
