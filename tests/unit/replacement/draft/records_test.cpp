/*
 * Checks the JSON forms of clips, shots, marks and tracked positions, and the rules a selection of
 * shots must meet. The reading functions throw UnreadableRecord for missing keys and for values of
 * the wrong type or range. Whether readable values fit each other and the clip is left to
 * validate_shots, which takes finished records and fails with an app error. The helpers therefore
 * build records directly for the rule tests, without going through JSON.
 */
#include "services/replacement/draft/records.hpp"

#include <gtest/gtest.h>

#include "services/replacement/draft/json.hpp"
#include "testkit/expect_app_error.hpp"

namespace kivo::replacement {
namespace {

using testkit::expect_app_error;

// validate_shots gives this one message for each refusal tested here, so only the case name tells
// which rule a row is about.
constexpr std::string_view kBadMarking = "人物选择或镜头分界无效，请重新标记";

// The box holds left, top, right and bottom, each between 0 and 1. The default is well inside the
// limits, so a case that leaves it out can fail only through its frame, person or track.
Mark mark(std::uint32_t frame, std::uint64_t person, std::optional<std::uint64_t> track = {},
          std::array<double, 4> box = {0.1, 0.1, 0.5, 0.9}) {
  return Mark{frame, person, track, std::nullopt, box};
}

std::vector<ShotSelection> single_shot(std::uint32_t end, std::vector<Mark> marks) {
  return {ShotSelection{end, std::move(marks)}};
}

TEST(ClipRecords, ImportedClipReadsAsClipButNotTheReverse) {
  const json imported = json::parse(
      R"({"id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","name":"a.mp4","frames":240,"width":1280,)"
      R"("height":720,"cuts":[0,100],"extra":1})");
  const Clip clip = clip_from_json(imported);
  // The keys that a plain clip does not know, id and name included, are skipped, so an imported
  // clip can be read where only the measurements matter. The bare clip below fails the other way
  // round because it has neither id nor name.
  EXPECT_EQ(clip, (Clip{240, 1280, 720, {0, 100}}));
  EXPECT_EQ(imported_clip_from_json(imported).name, "a.mp4");

  const json bare = json::parse(R"({"frames":240,"width":1280,"height":720,"cuts":[0]})");
  EXPECT_NO_THROW(clip_from_json(bare));
  EXPECT_THROW(imported_clip_from_json(bare), UnreadableRecord);
}

TEST(ClipRecords, UnreadableClips) {
  // Numbers must be whole, unsigned and within 32 bits, and the entries of cuts are held to this
  // as well. A number given as text is not converted.
  const char* cases[] = {
      R"({"frames":240,"width":1280,"height":720})",
      R"({"frames":-1,"width":1280,"height":720,"cuts":[0]})",
      R"({"frames":24.5,"width":1280,"height":720,"cuts":[0]})",
      R"({"frames":4294967296,"width":1280,"height":720,"cuts":[0]})",
      R"({"frames":"240","width":1280,"height":720,"cuts":[0]})",
      R"({"frames":240,"width":1280,"height":720,"cuts":[0,-3]})",
      R"([240,1280,720,[0]])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(clip_from_json(json::parse(text)), UnreadableRecord);
  }
  // 4294967295 is the largest 32-bit value and is still readable. An empty list of cuts is
  // readable too, although the key itself must be there.
  EXPECT_EQ(
      clip_from_json(json::parse(R"({"frames":4294967295,"width":1,"height":1,"cuts":[]})")).frames,
      4294967295u);
}

// The measurements are nested in the struct but written beside id and name in one object, in this
// fixed order, and without id and name when the inner clip is written alone.
TEST(ClipRecords, ImportedClipWrittenFlat) {
  const ImportedClip clip{"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c", "a.mp4", {240, 1280, 720, {0}}};
  EXPECT_EQ(dump_json(to_json(clip)),
            R"({"id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","name":"a.mp4","frames":240,)"
            R"("width":1280,"height":720,"cuts":[0]})");
  EXPECT_EQ(dump_json(to_json(clip.clip)),
            R"({"frames":240,"width":1280,"height":720,"cuts":[0]})");
}

TEST(MarkRecords, ReadAndWrittenForms) {
  struct Case {
    const char* name;
    const char* input;
    const char* written;  // null: unreadable
  };
  // A missing person becomes 1, but an explicit null is refused. For track and automatic a null
  // means unset, and the key is then left out on writing. Whole numbers in the box are read as
  // floating point, so 0 comes back as 0.0.
  const Case cases[] = {
      {"full", R"({"frame":48,"person":2,"track":1,"automatic":true,"box":[0.25,0.1,0.5,0.9]})",
       R"({"frame":48,"person":2,"track":1,"automatic":true,"box":[0.25,0.1,0.5,0.9]})"},
      {"person defaults to 1", R"({"frame":3,"box":[0,0,1,1]})",
       R"({"frame":3,"person":1,"box":[0.0,0.0,1.0,1.0]})"},
      {"null track and automatic are unset",
       R"({"frame":3,"person":1,"track":null,"automatic":null,"box":[0,0,1,1],"x":9})",
       R"({"frame":3,"person":1,"box":[0.0,0.0,1.0,1.0]})"},
      {"null person", R"({"frame":3,"person":null,"box":[0,0,1,1]})", nullptr},
      {"three box values", R"({"frame":3,"box":[0,0,1]})", nullptr},
      {"text in the box", R"({"frame":3,"box":[0,0,1,"1"]})", nullptr},
      {"missing frame", R"({"box":[0,0,1,1]})", nullptr},
      {"negative track", R"({"frame":3,"track":-1,"box":[0,0,1,1]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks are read as part of a shot. The shot ends at 10 while the first mark is on frame 48:
    // reading accepts this, because the position of a mark is a matter for validate_shots.
    const json shot = {{"end", 10}, {"marks", json::array({json::parse(c.input)})}};
    if (c.written == nullptr) {
      EXPECT_THROW(shot_from_json(shot), UnreadableRecord);
      // There is no written form to compare for an unreadable mark, and c.written is null here.
      continue;
    }
    EXPECT_EQ(dump_json(to_json(shot_from_json(shot).marks.at(0))), c.written);
  }
}

TEST(MarkRecords, ShotWrittenAsEndThenMarks) {
  const ShotSelection shot{120, {mark(4, 1)}};
  EXPECT_EQ(dump_json(to_json(shot)),
            R"({"end":120,"marks":[{"frame":4,"person":1,"box":[0.1,0.1,0.5,0.9]}]})");
  // The marks key is required; a shot without marks has to say so with an empty list.
  EXPECT_THROW(shot_from_json(json::parse(R"({"end":120})")), UnreadableRecord);
}

TEST(MarkRecords, TrackedPositionNeedsAllFourKeys) {
  EXPECT_EQ(tracked_position_from_json(json::parse(R"({"frame":5,"track":2,"x":40,"y":60,"z":1})")),
            (TrackedPosition{5, 2, 40, 60}));
  EXPECT_THROW(tracked_position_from_json(json::parse(R"({"frame":5,"track":2,"x":40})")),
               UnreadableRecord);
}

// The last shot must end exactly on the clip's frame count, with ends strictly rising before it,
// and a clip needs at least 120 frames.
TEST(ValidateShots, Cases) {
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::vector<ShotSelection> shots;
    std::uint64_t people;
    bool valid;
  };
  // Within a shot, marks must rise strictly by frame and then by track: (5, 1), (5, 2) passes,
  // while the reverse order, a repeated pair or a step back from frame 9 to 5 fails. A track stays
  // with one person inside a shot but may change hands in the next. A shot runs from the previous
  // end up to, but not including, its own end, so with ends 100 and 240 frame 100 belongs to the
  // second shot. An empty people list still allows person 1. Box sides must be at least 0.01.
  const Case cases[] = {
      {"119 frames", 119, single_shot(119, {}), 1, false},
      {"120 frames, one shot", 120, single_shot(120, {}), 1, true},
      {"ends 100 and 240", 240, {{100, {}}, {240, {}}}, 1, true},
      {"ends 100 and 239", 240, {{100, {}}, {239, {}}}, 1, false},
      {"ends 100, 100, 240", 240, {{100, {}}, {100, {}}, {240, {}}}, 1, false},
      {"end beyond the clip", 240, {{100, {}}, {241, {}}}, 1, false},
      {"no shot", 240, {}, 1, false},
      {"six people", 240, single_shot(240, {}), 6, false},
      {"no people allows person 1", 240, single_shot(240, {mark(0, 1)}), 0, true},
      {"no people refuses person 2", 240, single_shot(240, {mark(0, 2)}), 0, false},
      {"person 0", 240, single_shot(240, {mark(0, 0, 1)}), 2, false},
      {"person 2 without track is track 2", 240, single_shot(240, {mark(0, 2)}), 2, true},
      {"person 2 with one person", 240, single_shot(240, {mark(0, 2)}), 1, false},
      {"track 6", 240, single_shot(240, {mark(0, 1, 6)}), 1, false},
      {"track 0", 240, single_shot(240, {mark(0, 1, 0)}), 1, false},
      {"tracks 1 then 2 on one frame", 240, single_shot(240, {mark(5, 1, 1), mark(5, 1, 2)}), 1,
       true},
      {"tracks 2 then 1 on one frame", 240, single_shot(240, {mark(5, 1, 2), mark(5, 1, 1)}), 1,
       false},
      {"same frame and track twice", 240, single_shot(240, {mark(5, 1, 1), mark(5, 1, 1)}), 1,
       false},
      {"earlier frame later", 240, single_shot(240, {mark(9, 1, 1), mark(5, 1, 2)}), 1, false},
      {"track 1 with persons 1 and 2 in one shot", 240,
       single_shot(240, {mark(5, 1, 1), mark(9, 2, 1)}), 2, false},
      {"track 1 with persons 1 and 2 in two shots",
       240,
       {{100, {mark(5, 1, 1)}}, {240, {mark(105, 2, 1)}}},
       2,
       true},
      {"mark before its shot", 240, {{100, {}}, {240, {mark(99, 1)}}}, 1, false},
      {"mark on the shot end", 240, {{100, {mark(100, 1)}}, {240, {}}}, 1, false},
      {"box 0 to 0.01", 240, single_shot(240, {mark(0, 1, {}, {0, 0, 0.01, 0.5})}), 1, true},
      {"box 0 to 0.009", 240, single_shot(240, {mark(0, 1, {}, {0, 0, 0.009, 0.5})}), 1, false},
      {"box height below 0.01", 240, single_shot(240, {mark(0, 1, {}, {0, 0.5, 0.5, 0.505})}), 1,
       false},
      {"box value 1.0", 240, single_shot(240, {mark(0, 1, {}, {0, 0, 1.0, 1.0})}), 1, true},
      {"box value 1.01", 240, single_shot(240, {mark(0, 1, {}, {0, 0, 1.01, 1.0})}), 1, false},
      {"negative box value", 240, single_shot(240, {mark(0, 1, {}, {-0.1, 0, 0.5, 1.0})}), 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clip's only cut is at 0 in each case, yet shots ending at 100 and 240 pass, so shot ends
    // need not appear among the cuts.
    const Clip clip{c.frames, 1280, 720, {0}};
    if (c.valid)
      EXPECT_NO_THROW(validate_shots(clip, c.shots, c.people));
    else
      expect_app_error([&] { validate_shots(clip, c.shots, c.people); }, kBadMarking, "error");
  }
}

TEST(ValidateShots, AtMostTwelveMarksAShot) {
  const Clip clip{240, 1280, 720, {0}};
  std::vector<Mark> marks;
  // Frames 0 to 11 give twelve marks, the most that pass. The thirteenth, on frame 12, keeps the
  // rising order and lies inside the shot, so the count alone causes the refusal.
  for (std::uint32_t frame = 0; frame < 12; ++frame)
    marks.push_back(mark(frame, 1));
  EXPECT_NO_THROW(validate_shots(clip, single_shot(240, marks), 1));
  marks.push_back(mark(12, 1));
  expect_app_error([&] { validate_shots(clip, single_shot(240, marks), 1); }, kBadMarking, "error");
}

}  // namespace
}  // namespace kivo::replacement
