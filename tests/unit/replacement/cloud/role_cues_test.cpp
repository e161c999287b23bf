/*
 * Checks how the people marked in a clip's shots are turned into timed cues for a chosen frame
 * range. The range is split at shot boundaries, and within each part a mark is chosen per track
 * and placed on a frame of that part, with the coordinates in percent. A mark outside its part is
 * moved to the nearest edge and may take a tracked position instead of its own box. Frames in the
 * result count from the start of the range.
 */
#include "services/replacement/cloud/role_cues.hpp"

#include <gtest/gtest.h>

#include "services/replacement/draft/json.hpp"

namespace kivo::replacement {
namespace {

// The track may be absent, as for a mark that wasn't tied to a tracked person.
Mark mark(std::uint32_t frame, std::uint64_t person, std::optional<std::uint64_t> track,
          std::array<double, 4> box) {
  return {frame, person, track, std::nullopt, box};
}

// The order is left, top, right, bottom as fractions of the picture: (0.2 + 0.4) / 2 gives 30
// percent and (0.1 + 0.9) / 2 gives 50.
constexpr std::array<double, 4> kBox{0.2, 0.1, 0.4, 0.9};  // centre 30, 50

TEST(RoleCues, WorkedExamples) {
  struct Case {
    std::string_view name;
    std::vector<ShotSelection> shots;
    std::uint32_t start, end;
    std::vector<TrackedPosition> positions;
    std::string text;
  };
  // The number in front of the marks is the shot's end, not included; a shot begins where the
  // previous one ends, so these cover 0..99 and 100..199.
  const std::vector<ShotSelection> two_shots = {
      {100, {mark(10, 1, std::nullopt, kBox)}},
      {200, {mark(150, 2, 2, {0.5, 0.0, 0.7, 1.0})}},
  };
  const std::vector<ShotSelection> one_before = {{200, {mark(30, 1, 1, kBox)}}};
  // Take the mark at 30 with the range 40..100. It moves to frame 40, and the nearest position of
  // track 1 inside the part is at 41, so the cue says frame 1 with 70, 20. Positions at 39 and 100
  // lie outside and are passed over. In the row with equally near marks, 30 is 10 frames before
  // the first frame 40 and 109 is 10 after the last frame 99, so the earlier one wins, along with
  // its person.
  const Case cases[] = {
      {"whole clip, two shots",
       two_shots,
       0,
       200,
       {},
       R"([{"start":0,"end":100,"targets":[{"image":1,"frame":10,"x":30,"y":50}]},)"
       R"({"start":100,"end":200,"targets":[{"image":2,"frame":150,"x":60,"y":50}]}])"},
      {"a range inside one shot: the mark inside wins",
       {{200, {mark(10, 1, 1, kBox), mark(50, 1, 1, {0, 0, 1, 1})}}},
       40,
       100,
       {},
       R"([{"start":0,"end":60,"targets":[{"image":1,"frame":10,"x":50,"y":50}]}])"},
      {"a mark before the part: the nearest tracked position",
       one_before,
       40,
       100,
       {{39, 1, 1, 1}, {41, 1, 70, 20}, {41, 2, 5, 5}, {45, 1, 80, 30}, {100, 1, 9, 9}},
       R"([{"start":0,"end":60,"targets":[{"image":1,"frame":1,"x":70,"y":20}]}])"},
      {"no position of the track in the part: the box centre",
       one_before,
       40,
       100,
       {{39, 1, 1, 1}, {50, 2, 5, 5}, {100, 1, 9, 9}},
       R"([{"start":0,"end":60,"targets":[{"image":1,"frame":0,"x":30,"y":50}]}])"},
      {"equally near positions: the first",
       one_before,
       40,
       100,
       {{41, 1, 10, 10}, {41, 1, 20, 20}},
       R"([{"start":0,"end":60,"targets":[{"image":1,"frame":1,"x":10,"y":10}]}])"},
      {"equally near marks of one track: the earliest",
       {{200, {mark(30, 1, 1, kBox), mark(109, 2, 1, {0, 0, 1, 1})}}},
       40,
       100,
       {},
       R"([{"start":0,"end":60,"targets":[{"image":1,"frame":0,"x":30,"y":50}]}])"},
      {"a mark after the part: its last frame",
       {{200, {mark(120, 1, 1, kBox)}}},
       40,
       100,
       {{97, 1, 10, 10}, {99, 1, 20, 20}},
       R"([{"start":0,"end":60,"targets":[{"image":1,"frame":59,"x":20,"y":20}]}])"},
      {"two tracks of one person",
       {{200, {mark(60, 1, 1, kBox), mark(60, 1, 2, {0, 0, 1, 1})}}},
       0,
       200,
       {},
       R"([{"start":0,"end":200,"targets":[{"image":1,"frame":60,"x":30,"y":50},)"
       R"({"image":1,"frame":60,"x":50,"y":50}]}])"},
      {"targets by track, not by mark order",
       {{200, {mark(10, 2, 3, kBox), mark(20, 1, 1, {0, 0, 1, 1})}}},
       0,
       200,
       {},
       R"([{"start":0,"end":200,"targets":[{"image":1,"frame":20,"x":50,"y":50},)"
       R"({"image":2,"frame":10,"x":30,"y":50}]}])"},
      {"a shot without marks gives nothing",
       {{100, {}}, {200, {mark(150, 1, 1, kBox)}}},
       0,
       100,
       {},
       "[]"},
      {"the mark at the part's last frame is inside",
       {{100, {mark(99, 1, 1, kBox)}}, {200, {}}},
       50,
       150,
       {},
       R"([{"start":0,"end":50,"targets":[{"image":1,"frame":49,"x":30,"y":50}]}])"},
      {"no shots", {}, 0, 100, {}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the serialised text, so the key order and the order of the targets are fixed too.
    EXPECT_EQ(role_cues_text(role_cues_in(c.shots, c.start, c.end, c.positions)), c.text);
  }
}

TEST(RoleCues, RangeTouchingSeveralShots) {
  const std::vector<ShotSelection> shots = {
      {100, {mark(50, 1, 1, kBox)}},
      {250, {mark(120, 2, 2, kBox)}},
      {400, {mark(390, 1, 1, kBox)}},
  };
  // The range 90..260 meets three shots, giving the parts 90..99, 100..249 and 250..259.
  // Subtracting 90 makes their bounds 0, 10, 160 and 170, with no gaps between them.
  const auto cues = role_cues_in(shots, 90, 260, {});
  ASSERT_EQ(cues.size(), 3u);
  // Mark 50 lies before the part 90..99: placed on its first frame.
  EXPECT_EQ(cues[0], (RoleCue{0, 10, {{1, 0, 30, 50}}}));
  // Mark 120 lies inside its part, so it keeps its own frame: 120 - 90 = 30.
  EXPECT_EQ(cues[1], (RoleCue{10, 160, {{2, 30, 30, 50}}}));
  // Mark 390 lies after the part 250..259: clamped to its last frame.
  EXPECT_EQ(cues[2], (RoleCue{160, 170, {{1, 169, 30, 50}}}));
}

TEST(TrackedPositions, ArrayReader) {
  // Unknown keys are skipped, even when they hold nested values.
  EXPECT_EQ(
      tracked_positions_from_json(parse_document(
          R"([{"frame":3,"track":2,"x":40,"y":60,"extra":{"a":[1]}},{"frame":4,"track":1,"x":0,"y":100}])")),
      (std::vector<TrackedPosition>{{3, 2, 40, 60}, {4, 1, 0, 100}}));
  // Each text is valid JSON of the wrong shape: a lone object instead of an array, a missing y, a
  // negative frame, and an x of 2^32, one more than 32 bits can hold. One bad entry rejects the
  // entire list.
  for (const char* text : {R"({"frame":3})", R"([{"frame":3,"track":2,"x":40}])",
                           R"([{"frame":-1,"track":2,"x":40,"y":1}])",
                           R"([{"frame":1,"track":2,"x":4294967296,"y":1}])"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(tracked_positions_from_json(parse_document(text)), UnreadableRecord);
  }
  // A repeated key is already refused while parsing, before the reader sees the array.
  EXPECT_THROW(parse_document(R"([{"frame":1,"frame":2,"track":1,"x":1,"y":1}])"),
               UnreadableRecord);
}

}  // namespace
}  // namespace kivo::replacement
