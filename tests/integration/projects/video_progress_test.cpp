/*
 * Runs a seven-shot video project through a table of database changes and checks the status that
 * projects::to_out derives from its segment rows. Each case gets a fresh workspace and starts
 * complete: two groups, each with a finished segment that has a file. The case's change is then
 * applied, the project is loaded again and its status is compared, so a draft result can be put
 * down to that one change.
 */
#include <gtest/gtest.h>

#include "services/project_base/lookup.hpp"
#include "services/projects/records.hpp"
#include "services/projects/view.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::ProjectRows;
using testkit::storage_key;
using testkit::TestWorkspace;

// Seven shots of one act plan into two groups: shots 0-4 and shots 5-6.
struct Film {
  // id must be set before the loop, which attaches every shot to it. Shots are added in index
  // order, so shots[2] is the shot at index 2.
  explicit Film(ProjectRows& rows) : id(rows.project("video")) {
    for (int i = 0; i < 7; ++i)
      shots.push_back(rows.shot(id, i, 1));
  }
  // Any index other than 0 gives the second group, so group(1) is shots[5] and shots[6].
  std::vector<std::string> group(int index) const {
    return index == 0 ? std::vector<std::string>(shots.begin(), shots.begin() + 5)
                      : std::vector<std::string>(shots.begin() + 5, shots.end());
  }

  std::string id;
  std::vector<std::string> shots;
};

TEST(ProjectVideoProgress, CompletedOnlyWhenEveryGroupHasItsFinishedSegment) {
  struct Case {
    std::string name;
    std::function<void(ProjectRows&, const Film&, const db::Pool&)> change;
    std::string status;
  };
  const Case cases[] = {
      {"every group covered", [](ProjectRows&, const Film&, const db::Pool&) {}, "completed"},
      {"a shot moved to another act",
       [](ProjectRows&, const Film& film, const db::Pool& pool) {
         // Act 1 keeps six shots and act 2 gets one, while both stored segments stay as they were
         // and no longer suffice.
         pool.execute("UPDATE shots SET act_index = 2 WHERE id = ?", film.shots[2]);
       },
       "draft"},
      {"one segment more than groups",
       [](ProjectRows& rows, const Film& film, const db::Pool&) {
         // The planned groups are 0 and 1, so index 2 is surplus. Even a finished segment there
         // blocks completion.
         rows.segment(film.id, 2, {"old"}, "done", storage_key("mp4"));
       },
       "draft"},
      {"a second segment for one group",
       [](ProjectRows& rows, const Film& film, const db::Pool&) {
         rows.segment(film.id, 1, film.group(1), "failed", std::nullopt);
       },
       "draft"},
      {"negative group indexes are not counted",
       [](ProjectRows& rows, const Film& film, const db::Pool&) {
         // Unlike the surplus index 2 above, this additional row leaves the project completed.
         rows.segment(film.id, -1, film.group(0), "done", storage_key("mp4"));
       },
       "completed"},
      {"a failed segment",
       [](ProjectRows&, const Film& film, const db::Pool& pool) {
         pool.execute(
             "UPDATE video_segments SET status = 'failed' WHERE project_id = ? AND "
             "group_index = 1",
             film.id);
       },
       "draft"},
      {"a segment without a file",
       [](ProjectRows&, const Film& film, const db::Pool& pool) {
         pool.execute(
             "UPDATE video_segments SET storage_key = NULL WHERE project_id = ? AND "
             "group_index = 0",
             film.id);
       },
       "draft"},
      {"a segment with a blank file key",
       [](ProjectRows&, const Film& film, const db::Pool& pool) {
         // An ideographic space followed by an ordinary one: the blank test has to recognise more
         // than ASCII spaces.
         pool.execute(
             "UPDATE video_segments SET storage_key = '\u3000 ' WHERE project_id = ? "
             "AND group_index = 0",
             film.id);
       },
       "draft"},
      {"shot ids that are not a JSON list",
       [](ProjectRows&, const Film& film, const db::Pool& pool) {
         pool.execute(
             "UPDATE video_segments SET shot_ids = 'nope' WHERE project_id = ? AND "
             "group_index = 1",
             film.id);
       },
       "draft"},
      {"ratio changed, segments kept",
       [](ProjectRows&, const Film& film, const db::Pool& pool) {
         projects::ProjectChanges changes;
         changes.aspect_ratio = "9:16";
         projects::write_project_changes(pool, film.id, changes);
       },
       "completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWorkspace ws;
    ProjectRows rows(ws.pool());
    const Film film(rows);
    // Group 1 goes in before group 0, so completion cannot depend on insertion order following the
    // group index.
    rows.segment(film.id, 1, film.group(1), "done", storage_key("mp4"));
    rows.segment(film.id, 0, film.group(0), "done", storage_key("mp4"));
    c.change(rows, film, ws.pool());

    // Loading comes after the change so that the record is current. No case adds or deletes shots,
    // hence the constant count of 7.
    const auto out = projects::to_out(ws.pool(), project_base::load_project(ws.pool(), film.id));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.shot_count, 7);
  }
}

}  // namespace
}  // namespace kivo
