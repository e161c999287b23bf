/*
 * Tests the two ways to change the order of a storyboard: reorder_shots takes the full list of
 * ids, and place_video_shot moves one shot next to another, which can also change its act. Tests
 * write shots by name with project_with, act on them, and read the result back with storyboard,
 * while touched tells whether the rows' updated_at changed. Further tests follow the effect on
 * video segments, whose status and prompt_hash depend on the plan that plan_groups derives from
 * the new order. The last test sends both forms through the command and checks how its body is
 * read.
 */
#include <gtest/gtest.h>

#include <map>

#include "db/models/video_segment.hpp"
#include "services/jobs/registry.hpp"
#include "services/shots/reorder.hpp"
#include "services/video/planning/groups.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::shots {
namespace {

using testkit::CharacterRows;
using testkit::ProjectRows;
using testkit::TestWorkspace;

// The title has a default so that most rows can be written with three values; an act given as {}
// means the shot has none.
struct ShotSpec {
  std::string name;
  int index;
  std::optional<std::int64_t> act;
  std::optional<std::string> title = std::nullopt;
};

// What a storyboard looks like to the tests: shots by name in number order, with their acts.
struct Placed {
  std::string name;
  std::int64_t index;
  std::optional<std::int64_t> act;
  std::optional<std::string> title;
  // Compares all four fields, which lets a test check a whole storyboard with one EXPECT_EQ on
  // vectors.
  bool operator==(const Placed&) const = default;
};

// Lets a failed comparison print readable shots: x with number 6 and neither act nor title appears
// as "x@6/-/-".
std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << p.name << "@" << p.index << "/" << (p.act ? std::to_string(*p.act) : "-") << "/"
            << p.title.value_or("-");
}

// The members are built from top to bottom, and everything below test works on the database it
// owns, so test has to stay first.
class Reorder : public ::testing::Test {
 protected:
  TestWorkspace test;
  Workspace workspace = testkit::workspace_of(test);
  db::Pool& pool = test.pool();
  ProjectRows rows{pool};
  CharacterRows characters{pool};
  std::map<std::string, std::string> ids;  // name → id

  // Stores each name as the shot's content, so that storyboard can report names without looking up
  // ids. The ids map is shared by all projects of a test: using a name again replaces its id, and
  // place then means the shot of the latest project. The fixed updated_at is the mark that touched
  // compares against.
  std::string project_with(const std::string& type, const std::vector<ShotSpec>& shots) {
    const std::string project = rows.project(type);
    for (const auto& planned : shots) {
      ids[planned.name] = rows.shot(project, planned.index, planned.act);
      pool.execute(
          "UPDATE shots SET content = ?, act_title = ?, updated_at = '2000-01-01T00:00:00Z' "
          "WHERE id = ?",
          planned.name, planned.title, ids[planned.name]);
    }
    return project;
  }
  // Content breaks ties between equal numbers, so the result is the same on each run even if two
  // shots share one.
  std::vector<Placed> storyboard(const std::string& project) {
    std::vector<Placed> out;
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT content, \"index\", act_index, act_title FROM shots WHERE project_id = ? "
        "ORDER BY \"index\", content");
    stmt.bind_all(project);
    while (stmt.step()) {
      const db::Row row = stmt.row();
      out.push_back({row.text("content"), row.int64("index"), row.optional_int64("act_index"),
                     row.optional_text("act_title")});
    }
    return out;
  }
  // Counts the shots whose updated_at has moved away from the mark set by project_with. COUNT
  // gives exactly one row, so a single step is enough before reading it.
  std::int64_t touched(const std::string& project) {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT COUNT(*) FROM shots WHERE project_id = ? AND updated_at <> '2000-01-01T00:00:00Z'");
    stmt.bind_all(project);
    stmt.step();
    return stmt.row().int64_at(0);
  }
  // Uses at() so that a mistyped name throws; operator[] would add an empty id and the test would
  // go on with it.
  ShotPlacement place(const std::string& moved, const std::string& target, bool after) {
    return {ids.at(moved), ids.at(target), after};
  }
};

TEST_F(Reorder, ListFormRenumbersEveryListedShotAndAnswersInListOrder) {
  const std::string project = project_with("comic", {{"A", 0, 1}, {"B", 4, {}}, {"C", 9, 2}});
  // The numbers 0, 4, 9 are closed up to 0, 1, 2 in list order. The acts stay with their shots,
  // and C of act 2 may stand before A of act 1, so this form does not sort by act.
  const auto out = reorder_shots(workspace, project, {ids["C"], ids["A"], ids["B"]});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].content, "C");
  EXPECT_EQ(storyboard(project),
            (std::vector<Placed>{{"C", 0, 2, {}}, {"A", 1, 1, {}}, {"B", 2, {}, {}}}));
  EXPECT_EQ(touched(project), 3);
}

TEST_F(Reorder, ListThatIsNotAnExactPermutationChangesNothing) {
  const std::string project = project_with("video", {{"A", 0, 1}, {"B", 1, 1}, {"C", 2, 1}});
  const std::string foreign = project_with("video", {{"X", 0, 1}});
  // In turn: a shot left out, a shot of another project in place of C, B twice in place of C, a
  // full list with C repeated, and no ids at all. The second and third have the right length, so
  // counting the ids would not be enough to refuse them.
  const std::vector<std::vector<std::string>> bodies = {
      {ids["A"], ids["B"]},
      {ids["A"], ids["B"], ids["X"]},
      {ids["A"], ids["B"], ids["B"]},
      {ids["A"], ids["B"], ids["C"], ids["C"]},
      {},
  };
  const auto before = storyboard(project);
  for (const auto& body : bodies) {
    testkit::expect_app_error([&] { reorder_shots(workspace, project, body); },
                              "分镜顺序与当前分镜不一致", "order_mismatch");
  }
  EXPECT_EQ(storyboard(project), before);
  EXPECT_EQ(touched(project), 0);
  // An empty list is an exact match for a project without shots, so it succeeds here though it was
  // refused above. An unknown project is reported as such and not taken for an empty one.
  EXPECT_TRUE(reorder_shots(workspace, rows.project("comic"), {}).empty());
  testkit::expect_app_error([&] { reorder_shots(workspace, new_id(), {}); }, "项目不存在",
                            "not_found");
}

// A shot that joins an act loses its own title. In the third case b1's title is blank, so x takes
// the one from b2, with its surrounding spaces kept. In the fourth, the ideographic space U+3000
// counts as blank and b2 has no title, so x ends with none and its "旧" is dropped.
TEST_F(Reorder, PlacementMoves) {
  struct Case {
    std::string name;
    std::vector<ShotSpec> shots;
    std::string moved, target;
    bool after;
    std::vector<Placed> expected;
  };
  const std::optional<std::int64_t> none;
  // In the interleaved case act 1 holds a1, a2 and a3 at 0, 1 and 5. Moving a1 behind a2 gathers
  // the act as a2, a1, a3 at 0 to 2; act 2 follows at 3 to 5, and x, without an act, comes last at
  // 6. The final case is the exception: a shot placed on itself leaves even the gap between 0 and
  // 5 alone.
  const Case cases[] = {
      {"within one act",
       {{"A", 0, 1}, {"B", 1, 1}, {"C", 2, 1}},
       "A",
       "C",
       true,
       {{"B", 0, 1, {}}, {"C", 1, 1, {}}, {"A", 2, 1, {}}}},
      {"interleaved acts are renumbered into plan order",
       {{"a1", 0, 1},
        {"a2", 1, 1},
        {"b1", 2, 2},
        {"b2", 3, 2},
        {"b3", 4, 2},
        {"a3", 5, 1},
        {"x", 6, none}},
       "a1",
       "a2",
       true,
       {{"a2", 0, 1, {}},
        {"a1", 1, 1, {}},
        {"a3", 2, 1, {}},
        {"b1", 3, 2, {}},
        {"b2", 4, 2, {}},
        {"b3", 5, 2, {}},
        {"x", 6, none, {}}}},
      {"an act-less shot takes the act and its first non-blank title",
       {{"b1", 0, 2, " "}, {"b2", 1, 2, " 第二幕 "}, {"x", 2, none, "旧"}},
       "x",
       "b1",
       false,
       {{"x", 0, 2, " 第二幕 "}, {"b1", 1, 2, " "}, {"b2", 2, 2, " 第二幕 "}}},
      {"an act without a title gives none",
       {{"b1", 0, 2, "\u3000"}, {"b2", 1, 2}, {"x", 2, none, "旧"}},
       "x",
       "b2",
       true,
       {{"b1", 0, 2, "\u3000"}, {"b2", 1, 2, {}}, {"x", 2, 2, {}}}},
      {"a shot changing act is written even when its number stays",
       {{"a", 0, 1, "一"}, {"x", 1, none}},
       "x",
       "a",
       true,
       {{"a", 0, 1, "一"}, {"x", 1, 1, "一"}}},
      {"act-less shots stay last and keep their order",
       {{"x1", 0, none}, {"a", 1, 1}, {"x2", 2, none}, {"x3", 3, none}},
       "x3",
       "x1",
       false,
       {{"a", 0, 1, {}}, {"x3", 1, none, {}}, {"x1", 2, none, {}}, {"x2", 3, none, {}}}},
      {"a shot placed on itself changes nothing",
       {{"A", 0, 1}, {"B", 5, 1}},
       "B",
       "B",
       true,
       {{"A", 0, 1, {}}, {"B", 5, 1, {}}}},
  };
  // Every case gets its own project, and project_with refreshes ids, so names such as "A" and "x"
  // can be used again from case to case.
  for (const auto& c : cases) {
    const std::string project = project_with("video", c.shots);
    const auto out = place_video_shot(workspace, project, place(c.moved, c.target, c.after));
    EXPECT_EQ(storyboard(project), c.expected) << c.name;
    // Stops here on a different length, since the loop below indexes the expected shots by the
    // positions of the answer.
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i].content, c.expected[i].name) << c.name;
    // The move leaves updated_at alone.
    EXPECT_EQ(touched(project), 0) << c.name;
  }
}

TEST_F(Reorder, PlacementsThatAreRefusedChangeNothing) {
  const std::string five = "本幕最多选择 5 个角色";
  const std::string project = project_with("video", {{"a", 0, 1},
                                                     {"b1", 1, 2},
                                                     {"b2", 2, 2},
                                                     {"x1", 3, {}},
                                                     {"x2", 4, {}},
                                                     {"x3", 5, {}},
                                                     {"x4", 6, {}},
                                                     {"x5", 7, {}},
                                                     {"x6", 8, {}}});
  // i % 2 deals the five characters out in turn: b1 gets numbers 0, 2 and 4, b2 gets 1 and 3. Act
  // 2 is then exactly at the limit, and the one character of shot a would be the sixth.
  for (int i = 0; i < 5; ++i)
    characters.bind(ids["b" + std::to_string(1 + i % 2)],
                    characters.character("乙" + std::to_string(i)));
  characters.bind(ids["a"], characters.character("甲"));
  characters.bind(ids["x1"], characters.character("丙0"));
  characters.bind(ids["x1"], characters.character("丙1"));
  // With the two on x1, this brings x1 to x4 to five different characters. Putting x6 in front of
  // x1 adds a sixth to that run.
  for (int i = 2; i < 5; ++i)
    characters.bind(ids["x" + std::to_string(i)], characters.character("丙" + std::to_string(i)));
  characters.bind(ids["x6"], characters.character("丁"));
  const auto before = storyboard(project);

  struct Case {
    std::string name;
    ShotPlacement placement;
    std::string message, code;
  };
  // The last two cases are written out by hand because place looks names up in ids and would throw
  // for an id that belongs to no shot.
  const Case cases[] = {
      {"a sixth character for act 2", place("a", "b1", true), five, "invalid_character"},
      {"a sixth character for a run of act-less shots", place("x6", "x1", false), five,
       "invalid_character"},
      {"a shot of an act next to an act-less one", place("a", "x2", false),
       "请将镜头拖到有幕号的卡片上", "error"},
      {"an unknown moved shot",
       {new_id(), ids["a"], true},
       "镜头已变化，请刷新后再移动",
       "order_mismatch"},
      {"an unknown target",
       {ids["a"], new_id(), true},
       "目标镜头已变化，请刷新后再移动",
       "order_mismatch"},
  };
  for (const auto& c : cases) {
    testkit::expect_app_error([&] { place_video_shot(workspace, project, c.placement); }, c.message,
                              c.code);
    EXPECT_EQ(storyboard(project), before) << c.name;
  }
  // Checked after all the refusals: a job left active by one of them would still be listed here.
  EXPECT_TRUE(jobs::list_active(project).empty());
  EXPECT_NO_THROW(jobs::try_lock_shot_reorder(project));  // the entry was removed every time
}

TEST_F(Reorder, PlacementIsForVideoProjectsAndWaitsForNoRunningVideoJob) {
  const std::string comic = project_with("comic", {{"A", 0, 1}, {"B", 1, 1}});
  testkit::expect_app_error([&] { place_video_shot(workspace, comic, place("A", "B", true)); },
                            "仅视频项目可以移动镜头到另一幕", "error");
  // The same comic project accepts the list form, so the refusal above concerns placement alone.
  EXPECT_EQ(reorder_shots(workspace, comic, {ids["B"], ids["A"]}).size(), 2u);

  const std::string video = project_with("video", {{"C", 0, 1}, {"D", 1, 1}});
  // Registers a running job for the project without doing any video work; this is all it takes to
  // block a placement.
  const jobs::Job running = jobs::try_create_video_job(video, 1, std::nullopt);
  const auto before = storyboard(video);
  testkit::expect_app_error([&] { place_video_shot(workspace, video, place("C", "D", true)); },
                            "本项目正在处理分镜或生成视频，请完成后再移动镜头", "error");
  EXPECT_EQ(storyboard(video), before);
  // The list form goes through while the job is still running, and it leaves the order as D, C.
  EXPECT_EQ(reorder_shots(workspace, video, {ids["D"], ids["C"]}).size(), 2u);
  // Once the job is finished it no longer blocks, and the placement that was refused above is
  // accepted.
  jobs::with_job(running.id, jobs::update::FinishCounted{});
  EXPECT_EQ(place_video_shot(workspace, video, place("C", "D", true)).front().content, "D");
}

TEST_F(Reorder, AMoveWithinOneActKeepsTheFinishedVideoOfAnotherAct) {
  const std::string project =
      project_with("video", {{"a1", 0, 1}, {"a2", 1, 1}, {"b1", 2, 2}, {"b2", 3, 2}});
  // Works out the plan from the rows as they are at the time of the call, so it is called once
  // before the move and once after it.
  const auto plan_of = [&] {
    return video::plan_groups(video::load_shots_with_images(pool, project), std::nullopt);
  };
  const auto old_plan = plan_of();
  ASSERT_EQ(old_plan.size(), 2u);
  // Here kept is the segment of act 2, the act whose shots change places, and it ends up stale;
  // changed is the segment of act 1 and stays done.
  const std::string kept = rows.segment(project, 1, {ids["b1"], ids["b2"]}, "done", "b.mp4");
  const std::string changed = rows.segment(project, 0, {ids["a1"], ids["a2"]}, "done", "a.mp4");
  // Gives each finished segment the hash of its group in the current plan, so that it matches
  // before the move and a later "stale" can only come from the move.
  for (const auto& [id, hash] :
       {std::pair{kept, old_plan[1].prompt_hash}, std::pair{changed, old_plan[0].prompt_hash}})
    pool.execute("UPDATE video_segments SET prompt_hash = ? WHERE id = ?", hash, id);

  place_video_shot(workspace, project, place("b2", "b1", false));
  const auto new_plan = plan_of();
  // Dereferences the result at once, so it relies on the segment's row still being there: a
  // segment that goes stale is marked, not deleted.
  const auto segment = [&](const std::string& id) {
    return *pool.query_one<db::models::VideoSegment>("SELECT * FROM video_segments WHERE id = ?",
                                                     id);
  };
  // Act 2's shots changed order, act 1's did not.
  EXPECT_EQ(segment(changed).group_index, 0);
  EXPECT_EQ(segment(changed).status, "done");
  EXPECT_EQ(segment(changed).prompt_hash, new_plan[0].prompt_hash);
  EXPECT_EQ(segment(kept).status, "stale");
  EXPECT_EQ(segment(kept).group_index, 1);
  // The stale segment still names its file, so the earlier video can be found after its group has
  // changed.
  EXPECT_EQ(segment(kept).storage_key, "b.mp4");
}

TEST_F(Reorder, AGroupHoldingAShotThatChangedActIsNeverKeptEvenWithTheSameShots) {
  const std::string project = project_with(
      "video",
      {{"b1", 0, 2}, {"b2", 1, 2}, {"b3", 2, 2}, {"b4", 3, 2}, {"b5", 4, 2}, {"x", 5, {}}});
  const auto plan = video::plan_groups(video::load_shots_with_images(pool, project), std::nullopt);
  // The first group is the five shots of act 2, the second is x alone, as it has no act.
  ASSERT_EQ(plan.size(), 2u);
  const std::string act = rows.segment(project, 0, plan[0].shot_ids, "done", "b.mp4");
  const std::string alone = rows.segment(project, 1, {ids["x"]}, "done", "x.mp4");
  for (const auto& [id, hash] :
       {std::pair{act, plan[0].prompt_hash}, std::pair{alone, plan[1].prompt_hash}})
    pool.execute("UPDATE video_segments SET prompt_hash = ? WHERE id = ?", hash, id);

  // Act 2 now has six shots, but the first group still takes b1 to b5 and x is left alone in the
  // second. Both groups hold the same ids as before, so comparing ids would not notice that x has
  // changed its act.
  place_video_shot(workspace, project, place("x", "b5", true));
  const auto after = video::plan_groups(video::load_shots_with_images(pool, project), std::nullopt);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].shot_ids, std::vector<std::string>{ids["x"]});
  const auto segment = [&](const std::string& id) {
    return *pool.query_one<db::models::VideoSegment>("SELECT * FROM video_segments WHERE id = ?",
                                                     id);
  };
  EXPECT_EQ(segment(act).status, "done");
  EXPECT_EQ(segment(act).prompt_hash, after[0].prompt_hash);
  // The segment of x goes stale because of the act change alone; its shots and its group number
  // are the same as before.
  EXPECT_EQ(segment(alone).status, "stale");
  EXPECT_EQ(segment(alone).group_index, 1);
}

TEST(ReorderShotsCommand, ReadsEitherFormAndRefusesAnIncompletePlacement) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const ojson project = testkit::value_of(
      core.call(session, "create_project", {{"body", {{"name", "片子"}, {"type", "video"}}}}));
  std::vector<std::string> shots;
  // Creates the shots through the command too; shots[0] comes first in the storyboard until the
  // list form below swaps them.
  for (int i = 0; i < 2; ++i) {
    shots.push_back(testkit::value_of(core.call(
        session, "add_shot", {{"projectId", project["id"]}, {"body", json::object()}}))["id"]);
  }
  const ojson listed = testkit::value_of(
      core.call(session, "reorder_shots",
                {{"projectId", project["id"]}, {"body", {{"shot_ids", {shots[1], shots[0]}}}}}));
  EXPECT_EQ(listed[0]["id"], shots[1]);

  // Sends an empty shot_ids along with the placement. An empty list would be a mismatch for a
  // project with two shots, so success shows that the placement is what gets used.
  const ojson placed = testkit::value_of(core.call(
      session, "reorder_shots",
      {{"projectId", project["id"]},
       {"body",
        {{"shot_ids", json::array()},
         {"placement", {{"shot_id", shots[1]}, {"target_shot_id", shots[0]}, {"after", true}}}}}}));
  EXPECT_EQ(placed[0]["id"], shots[0]);

  // There is no default side: without "after" the placement is refused, and the text names the
  // absent field.
  const auto incomplete =
      core.call(session, "reorder_shots",
                {{"projectId", project["id"]},
                 {"body", {{"placement", {{"shot_id", shots[1]}, {"target_shot_id", shots[0]}}}}}});
  EXPECT_EQ(incomplete.kind, app::Outcome::Kind::refusal);
  EXPECT_NE(incomplete.text.find("after"), std::string::npos) << incomplete.text;
  // Three bodies of the wrong shape: a placement that is a string, an array body with a single
  // element, and ids given as numbers.
  for (const json& bad :
       {json{{"placement", "x"}}, json::array({json::array()}), json{{"shot_ids", {1, 2}}}}) {
    EXPECT_EQ(
        core.call(session, "reorder_shots", {{"projectId", project["id"]}, {"body", bad}}).kind,
        app::Outcome::Kind::refusal)
        << bad.dump();
  }
  // The body may also be an array whose fields go by position: first shot_ids, then the placement
  // as moved shot, target and after. False puts shots[0] before shots[1].
  const ojson as_arrays = testkit::value_of(core.call(
      session, "reorder_shots",
      {{"projectId", project["id"]},
       {"body", json::array({json::array(), json::array({shots[0], shots[1], false})})}}));
  EXPECT_EQ(as_arrays[0]["id"], shots[0]);
}

}  // namespace
}  // namespace kivo::shots
