/*
 * Checks how a project draft is read from stored JSON, written back, validated and summed up in a
 * status. The DraftJson tests run texts through decode_draft and to_json, where only the form of
 * the data counts. The DraftRules tests decode a plain draft, edit it in memory and pass it to
 * validate_draft, derived_status or load_batch, where the values must also fit together. Refusals
 * are matched by message and code, so a case that fails for a reason with another message does not
 * count as a pass.
 */
#include "services/replacement/draft/draft.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/replacement/draft/rules.hpp"
#include "services/replacement/draft/store.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::replacement {
namespace {

using testkit::draft_json;
using testkit::expect_app_error;
using testkit::mark_json;

// These two ids also serve as task, batch, request and depth version ids below, since decoding
// looks at their form and not at what they refer to.
constexpr const char* kClipId = "0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c";
constexpr const char* kPersonId = "5d0c5c39-6d7e-4a3f-8c3a-2b1e0f9d8c7b";
// decode_draft gives this one message for each unreadable text tested here. The two messages below
// come from validate_draft, which works on a draft that was already read.
constexpr const char* kUnreadable = "视频换人项目的数据无法读取";
constexpr const char* kBadBatch = "长视频的生成记录无效，请重新导入视频";
constexpr const char* kBadTerms = "视频换人项目的成片时长或报价无效";

// decode_draft returns an optional that is empty when nothing is stored. A text is passed here, so
// a bad draft shows itself as an exception and not as an empty result.
ProjectDraft decoded(const json& draft) {
  return *decode_draft(dump_json(draft));
}

ReplacementPerson person(std::string name) {
  return {Uuid::random_v4(), std::move(name), std::nullopt};
}

// The default price only has to differ from 0, which validate_draft refuses. The random id keeps
// two requests apart unless a test copies one into the other.
Submission terms(std::uint32_t duration, std::uint32_t price = 100) {
  return {Uuid::random_v4(), duration, price, std::nullopt};
}

ProjectTask task(std::string status) {
  return {Uuid::random_v4(), std::move(status), std::nullopt, {}, {}, {}};
}

// Without seconds the segment carries no request, which is the state of a segment in which nobody
// is marked.
ReplacementSegment segment(std::uint32_t start, std::uint32_t end,
                           std::optional<std::uint32_t> seconds) {
  ReplacementSegment out{start, end, {}, {}, {}, {}};
  if (seconds)
    out.request = terms(*seconds);
  return out;
}

ReplacementBatch batch_of(std::vector<ReplacementSegment> segments, bool paused = true) {
  return {Uuid::random_v4(), std::move(segments), paused};
}

// The whole text is compared, so key order counts as well as content. Unset ids, depthVersion,
// submission and task are written as null, whereas an unset batch leaves no key at all and the
// unknown input key is dropped.
TEST(DraftJson, WrittenFormHasFixedKeysAndNulls) {
  json input = draft_json(kClipId, 240, {240});
  input["people"] = json::array({{{"name", "小王"}}});
  input["unknown"] = 1;
  EXPECT_EQ(dump_json(to_json(decoded(input))),
            std::string(R"({"clip":{"id":")") + kClipId +
                R"(","name":"参考.mp4","frames":240,"width":1280,"height":720,"cuts":[0]},)"
                R"("shots":[{"end":240,"marks":[]}],"people":[{"id":null,"name":"小王",)"
                R"("characterId":null}],"depthVersion":null,"duration":10,"submission":null,)"
                R"("task":null})");
}

// The text must come back byte for byte. Its batch stops at frame 360 of 800, which validate_draft
// would refuse, so this also shows that reading a draft does not apply the rules for segment
// plans.
TEST(DraftJson, FullDraftKeepsEveryValue) {
  const std::string text =
      std::string(R"({"clip":{"id":")") + kClipId +
      R"(","name":"a.mp4","frames":800,"width":720,"height":1280,"cuts":[0,200]},)"
      R"("shots":[{"end":800,"marks":[{"frame":3,"person":1,"track":2,"box":[0.1,0.2,0.3,0.4]}]}],)"
      R"("people":[{"id":")" +
      kPersonId + R"(","name":"甲","characterId":"c1"}],"depthVersion":")" + kPersonId +
      R"(","duration":15,"submission":null,"task":{"id":")" + kPersonId +
      R"(","status":"completed","error":null,"localResult":true,"resultFrames":800},)"
      R"("batch":{"id":")" +
      kClipId + R"(","segments":[{"start":0,"end":360,"request":{"id":")" + kPersonId +
      R"(","duration":15,"price":9,"matchSourceDuration":false},"task":null,"cachedTask":")" +
      kClipId + R"(","error":"失败"}],"paused":true}})";
  EXPECT_EQ(dump_json(to_json(*decode_draft(text))), text);
}

TEST(DraftJson, LegacyPersonIsMigratedOnRead) {
  json draft = draft_json(kClipId, 240, {240});
  // The older single name becomes a list of one person with neither id nor character id, and the
  // old field is cleared.
  draft["person"] = "老张";
  const ProjectDraft alone = decoded(draft);
  ASSERT_EQ(alone.people.size(), 1u);
  EXPECT_EQ(alone.people[0], (ReplacementPerson{std::nullopt, "老张", std::nullopt}));
  EXPECT_FALSE(alone.person);
  // Searching for the key with its quotes is enough because this draft has no marks; a mark is
  // written with a "person" key of its own.
  EXPECT_EQ(dump_json(to_json(alone)).find("\"person\""), std::string::npos);

  // With a person already in the list, the list wins and the older name is discarded instead of
  // being added as a second person.
  draft["people"] = json::array({testkit::person_json(kPersonId, "甲")});
  const ProjectDraft listed = decoded(draft);
  ASSERT_EQ(listed.people.size(), 1u);
  EXPECT_EQ(listed.people[0].name, "甲");
  EXPECT_FALSE(listed.person);
}

TEST(DraftJson, NullStoredDraftIsNoDraft) {
  // Nothing stored is a normal state and gives an empty optional, unlike a text that cannot be
  // read, which throws.
  EXPECT_FALSE(decode_draft(std::nullopt));
}

TEST(DraftJson, ReadableVariants) {
  // Optional keys may be missing or null with the same result. For people only a missing key is
  // readable: a null there is among the unreadable drafts below.
  const std::vector<std::function<void(json&)>> edits = {
      [](json& d) { d.erase("people"); },
      [](json& d) { d["depthVersion"] = nullptr; },
      [](json& d) { d["submission"] = nullptr; },
      [](json& d) { d["batch"] = nullptr; },
      [](json& d) { d["person"] = nullptr; },
      [](json& d) { d["depthVersion"] = "0B7E4C1A2F4D4E5A9C1B3D2E1F0A9B8C"; },
      [](json& d) {
        d["task"] = {{"id", kPersonId}, {"status", "queued"}, {"matchSourceDuration", nullptr}};
      },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(i);
    json draft = draft_json(kClipId, 240, {240});
    edits[i](draft);
    EXPECT_NO_THROW(decoded(draft));
  }
  json upper = draft_json(kClipId, 240, {240});
  upper["depthVersion"] = "0B7E4C1A2F4D4E5A9C1B3D2E1F0A9B8C";
  // The upper-case id without hyphens is read as the same UUID and written back in the lower-case
  // hyphenated form, so a draft can change its text by being saved again.
  EXPECT_EQ(to_json(decoded(upper))["depthVersion"], kClipId);
}

TEST(DraftJson, UnreadableStoredDrafts) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
  };
  // Each edit breaks one thing in a draft that is otherwise readable. 4294967296 is 2^32, one more
  // than a 32-bit duration can hold, so it must be refused and not wrap round to 0.
  const Case cases[] = {
      {"no duration", [](json& d) { d.erase("duration"); }},
      {"no clip", [](json& d) { d.erase("clip"); }},
      {"no shots", [](json& d) { d.erase("shots"); }},
      {"people null", [](json& d) { d["people"] = nullptr; }},
      {"negative duration", [](json& d) { d["duration"] = -5; }},
      {"fractional duration", [](json& d) { d["duration"] = 5.5; }},
      {"duration above 32 bits", [](json& d) { d["duration"] = 4294967296ull; }},
      {"depth version not a UUID", [](json& d) { d["depthVersion"] = "v1"; }},
      {"person id not a UUID",
       [](json& d) {
         d["people"] = json::array({{{"id", "x"}, {"name", "甲"}}});
       }},
      {"person without name", [](json& d) { d["people"] = json::array({json::object()}); }},
      {"submission without price",
       [](json& d) {
         d["submission"] = {{"id", kPersonId}, {"duration", 10}};
       }},
      {"task without status",
       [](json& d) {
         d["task"] = {{"id", kPersonId}};
       }},
      {"batch paused null",
       [](json& d) {
         d["batch"] = {{"id", kPersonId}, {"segments", json::array()}, {"paused", nullptr}};
       }},
      {"segment cached task not a UUID",
       [](json& d) {
         d["batch"] = {
             {"id", kPersonId},
             {"segments", json::array({{{"start", 0}, {"end", 9}, {"cachedTask", "t"}}})}};
       }},
      {"draft is an array", [](json& d) { d = json::array({d}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json draft = draft_json(kClipId, 240, {240});
    c.edit(draft);
    expect_app_error([&] { decode_draft(dump_json(draft)); }, kUnreadable, "error");
  }
  const std::string valid = dump_json(draft_json(kClipId, 240, {240}));
  // These faults need raw text, because a json value can hold neither a repeated key nor anything
  // after its end. substr(1) drops the opening brace of the valid draft, so the extra durations
  // land in the same object as its own.
  const std::string texts[] = {
      valid + " {}",
      R"({"duration":10,"duration":10,)" + valid.substr(1),
      "not json",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    expect_app_error([&] { decode_draft(text); }, kUnreadable, "error");
  }
  // White space after the object is allowed, in contrast to the second object in the first text
  // above.
  EXPECT_NO_THROW(decode_draft(valid + " \n"));
}

TEST(DraftRules, PeopleDurationAndTerms) {
  struct Case {
    const char* name;
    std::function<void(ProjectDraft&)> edit;
    const char* message;  // null: valid
    const char* code;
  };
  // The decoded draft lasts 10 seconds, and a submission must ask for exactly that, so terms(9)
  // fails although 9 is a permitted duration. The limits are inclusive: 5 and 15 pass, 4 and 16 do
  // not. In "bad marking before duration" both the shots and the duration are wrong, and the
  // expected message fixes that the shots are checked first.
  const Case cases[] = {
      {"five people", [](ProjectDraft& d) { d.people.assign(5, person("甲")); }, nullptr, ""},
      {"six people", [](ProjectDraft& d) { d.people.assign(6, person("甲")); },
       "人物参考图最多 5 张", "invalid_image"},
      {"duration 5", [](ProjectDraft& d) { d.duration = 5; }, nullptr, ""},
      {"duration 15", [](ProjectDraft& d) { d.duration = 15; }, nullptr, ""},
      {"duration 4", [](ProjectDraft& d) { d.duration = 4; }, kBadTerms, "error"},
      {"duration 16", [](ProjectDraft& d) { d.duration = 16; }, kBadTerms, "error"},
      {"bad marking before duration",
       [](ProjectDraft& d) {
         d.duration = 99;
         d.shots[0].end = 100;
       },
       "人物选择或镜头分界无效，请重新标记", "error"},
      {"submission", [](ProjectDraft& d) { d.submission = terms(10); }, nullptr, ""},
      {"submission of price 0", [](ProjectDraft& d) { d.submission = terms(10, 0); }, kBadTerms,
       "error"},
      {"submission of another duration", [](ProjectDraft& d) { d.submission = terms(9); },
       kBadTerms, "error"},
      {"submission beside a batch",
       [](ProjectDraft& d) {
         d.submission = terms(10);
         d.batch = batch_of({});
       },
       kBadBatch, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectDraft draft = decoded(draft_json(kClipId, 240, {240}));
    c.edit(draft);
    if (c.message == nullptr)
      EXPECT_NO_THROW(validate_draft(draft));
    else
      expect_app_error([&] { validate_draft(draft); }, c.message, c.code);
  }
}

// A long clip with marks in the shots that end at the given frames.
ProjectDraft long_clip(std::uint32_t frames, const std::vector<std::uint32_t>& ends,
                       const std::vector<std::uint32_t>& marked_ends) {
  // The marks are added to the JSON before decoding, so the draft takes the same path as a stored
  // one.
  json draft = draft_json(kClipId, frames, ends);
  std::uint32_t start = 0;
  for (json& shot : draft["shots"]) {
    const std::uint32_t end = shot["end"];
    // The mark goes on the first frame of its shot. With ends 200, 500, 800 and only 500 marked,
    // it lands on frame 200.
    if (std::find(marked_ends.begin(), marked_ends.end(), end) != marked_ends.end())
      shot["marks"].push_back(mark_json(start));
    // The start moves on for unmarked shots too; otherwise a later mark would fall on a frame of
    // an earlier shot.
    start = end;
  }
  return decoded(draft);
}

// A batch must cover the clip from frame 0 to its end without gaps, in segments of at most 360
// frames that do not run across a shot end. Each start equals the previous end, so the end frame
// itself belongs to the next segment.
TEST(DraftRules, SegmentPlans) {
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::vector<std::uint32_t> ends, marked_ends;
    std::vector<ReplacementSegment> segments;
    bool valid;
  };
  // The accepted seconds fit frames / 24 rounded up, but no less than 5: 200 frames give 9, 300
  // give 13, 280 give 12 and a single frame gives 5. One second more or less is refused. A shot of
  // 1000 frames splits into 360, 360 and 280. A clip of 360 frames may not have a batch even
  // though its one segment is well formed, while 361 frames may. At least one segment must have
  // somebody marked.
  const Case cases[] = {
      {"800 frames at shot ends",
       800,
       {200, 500, 800},
       {200, 500, 800},
       {segment(0, 200, 9), segment(200, 500, 13), segment(500, 800, 13)},
       true},
      {"1000 frames of one shot",
       1000,
       {1000},
       {1000},
       {segment(0, 360, 15), segment(360, 720, 15), segment(720, 1000, 12)},
       true},
      {"unmarked segment without request",
       800,
       {200, 500, 800},
       {500},
       {segment(0, 200, {}), segment(200, 500, 13), segment(500, 800, {})},
       true},
      {"361 frames", 361, {361}, {361}, {segment(0, 360, 15), segment(360, 361, 5)}, true},
      {"360 frames", 360, {360}, {360}, {segment(0, 360, 15)}, false},
      {"request only on unmarked segments",
       800,
       {200, 500, 800},
       {500},
       {segment(0, 200, 9), segment(200, 500, {}), segment(500, 800, 13)},
       false},
      {"request one second short",
       800,
       {200, 500, 800},
       {200, 500, 800},
       {segment(0, 200, 8), segment(200, 500, 13), segment(500, 800, 13)},
       false},
      {"request one second long",
       800,
       {200, 500, 800},
       {200, 500, 800},
       {segment(0, 200, 10), segment(200, 500, 13), segment(500, 800, 13)},
       false},
      {"nobody marked",
       800,
       {200, 500, 800},
       {},
       {segment(0, 200, {}), segment(200, 500, {}), segment(500, 800, {})},
       false},
      {"segment past a shot boundary",
       800,
       {200, 500, 800},
       {200, 500, 800},
       {segment(0, 360, 15), segment(360, 500, 6), segment(500, 800, 13)},
       false},
      {"last segment missing",
       800,
       {200, 500, 800},
       {200, 500, 800},
       {segment(0, 200, 9), segment(200, 500, 13)},
       false},
      {"a segment too many",
       800,
       {200, 500, 800},
       {200, 500, 800},
       {segment(0, 200, 9), segment(200, 500, 13), segment(500, 800, 13), segment(800, 801, 5)},
       false},
      {"no segments", 800, {800}, {800}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectDraft draft = long_clip(c.frames, c.ends, c.marked_ends);
    draft.batch = batch_of(c.segments);
    if (c.valid)
      EXPECT_NO_THROW(validate_draft(draft));
    else
      expect_app_error([&] { validate_draft(draft); }, kBadBatch, "error");
  }
}

TEST(DraftRules, SegmentRequestsAndTasks) {
  // Each call builds a fresh valid plan with new ids, so each edit below breaks a single rule and
  // cannot affect the next. The middle segment, index 1, is the one in which nobody is marked.
  const auto plan = [] {
    ProjectDraft draft = long_clip(800, {200, 500, 800}, {200, 800});
    draft.batch = batch_of({segment(0, 200, 9), segment(200, 500, {}), segment(500, 800, 13)});
    return draft;
  };
  ProjectDraft shared = plan();
  // Request ids must differ within a batch. Both segments are otherwise correct, so the copied id
  // is the only cause of the refusal.
  shared.batch->segments[2].request->id = shared.batch->segments[0].request->id;
  expect_app_error([&] { validate_draft(shared); }, kBadBatch, "error");

  ProjectDraft free_price = plan();
  free_price.batch->segments[0].request->price = 0;
  expect_app_error([&] { validate_draft(free_price); }, kBadBatch, "error");

  // A segment without marks has nothing to generate, so neither a task nor, in the next case, a
  // cached task may be attached to it.
  ProjectDraft unmarked_task = plan();
  unmarked_task.batch->segments[1].task = task("queued");
  expect_app_error([&] { validate_draft(unmarked_task); }, kBadBatch, "error");

  ProjectDraft unmarked_cache = plan();
  unmarked_cache.batch->segments[1].cached_task = Uuid::random_v4();
  expect_app_error([&] { validate_draft(unmarked_cache); }, kBadBatch, "error");

  // The unedited plan has to pass, otherwise the refusals above could come from the plan itself
  // and prove nothing about the edits.
  EXPECT_NO_THROW(validate_draft(plan()));
}

TEST(DraftRules, DerivedStatus) {
  struct Case {
    const char* name;
    std::optional<std::string> task;
    std::optional<bool> batch_paused;  // none: no batch
    bool submission;
    const char* status;
  };
  // The rows fix which part of the draft decides. A running batch gives "generating" even beside a
  // completed task, and so does a submission. Under a paused batch the task decides, and without a
  // task the result is "failed". A task status other than completed or failed, such as "queued" or
  // "processing", counts as generating.
  const Case cases[] = {
      {"nothing", {}, {}, false, "draft"},
      {"submission", {}, {}, true, "generating"},
      {"paused batch", {}, true, false, "failed"},
      {"running batch", {}, false, true, "generating"},
      {"task, running batch", "completed", false, false, "generating"},
      {"completed task, paused batch", "completed", true, false, "completed"},
      {"failed task, paused batch", "failed", true, false, "failed"},
      {"queued task, paused batch", "queued", true, false, "generating"},
      {"task and submission", "completed", {}, true, "generating"},
      {"completed task", "completed", {}, false, "completed"},
      {"failed task", "failed", {}, false, "failed"},
      {"running task", "processing", {}, false, "generating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectDraft draft = decoded(draft_json(kClipId, 240, {240}));
    if (c.task)
      draft.task = task(*c.task);
    // The batch has no segments, which validate_draft would refuse; derived_status looks at the
    // state of the draft without requiring it to be valid.
    if (c.batch_paused)
      draft.batch = batch_of({}, *c.batch_paused);
    if (c.submission)
      draft.submission = terms(10);
    EXPECT_EQ(derived_status(draft), c.status);
  }
}

TEST(DraftRules, BatchLookup) {
  ProjectDraft draft = decoded(draft_json(kClipId, 240, {240}));
  expect_app_error([&] { load_batch(draft, kClipId); }, "当前项目没有这条生成记录", "not_found");
  // With a batch present, a text that is no UUID and a UUID of some other batch get different
  // messages under the same code. The latter is answered just like a draft that has no batch.
  draft.batch = batch_of({});
  expect_app_error([&] { load_batch(draft, "batch"); }, "视频换人任务不存在", "not_found");
  expect_app_error([&] { load_batch(draft, kClipId); }, "当前项目没有这条生成记录", "not_found");
  // The id is passed as text, so the form that simple() writes must be parsed back to the same
  // UUID.
  EXPECT_EQ(load_batch(draft, draft.batch->id.simple()).id, draft.batch->id);
}

}  // namespace
}  // namespace kivo::replacement
