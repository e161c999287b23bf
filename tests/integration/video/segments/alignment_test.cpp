/*
 * Checks how stored video segments are fitted to a project's groups after its shots have been
 * regrouped. A test inserts rows, passes an old and a new plan to align and reads the rows back. A
 * segment that is not stale follows the group with the same shots; one without a match turns stale
 * and keeps its number only while that number exists and no other row has it, else it gets -1.
 * Rows are handled in a fixed order, so the ids in the test data decide who wins.
 */
#include <gtest/gtest.h>

#include "db/models/video_segment.hpp"
#include "db/transaction.hpp"
#include "services/video/segments/alignment.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::video {
namespace {

using db::models::VideoSegment;

// The prompt stays empty because these tests look only at shots, hash and number. Designated
// initialisers must follow the order in which GroupPlan declares its members.
GroupPlan group(std::int64_t index, std::vector<std::string> shot_ids, std::string hash) {
  return {.shot_ids = std::move(shot_ids),
          .prompt = "",
          .prompt_hash = std::move(hash),
          .group_index = index};
}

class AlignSegments : public ::testing::Test {
 protected:
  // Declared first because pool and project are initialised from it.
  testkit::TestWorkspace test;
  db::Pool& pool = test.pool();
  std::string project = testkit::ProjectRows(pool).project("video");

  // Segments are read by group number, then id: tests choose the ids to fix that order.
  void segment(const std::string& id, std::int64_t group_index,
               const std::vector<std::string>& shots, const std::string& status,
               std::optional<std::string> hash, std::optional<std::string> error = std::nullopt) {
    // The storage key is made from the id, so a test can tell that a row kept its own video after
    // its number changed.
    pool.execute(
        "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, storage_key, "
        "error, prompt_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        id, project, group_index, json(shots).dump(), status, "video-" + id, error, hash);
  }
  // The id must belong to an existing row, since the result is dereferenced without a check.
  VideoSegment row(const std::string& id) {
    return *pool.query_one<VideoSegment>("SELECT * FROM video_segments WHERE id = ?", id);
  }
  void align(const std::vector<GroupPlan>& old_plan, const std::vector<GroupPlan>& new_plan,
             std::optional<std::string> moved = std::nullopt) {
    auto conn = pool.acquire();
    // The alignment runs inside its caller's transaction. Immediate mode takes the write lock
    // before the first read, and an exception leaves before the commit.
    db::Transaction tx(*conn, db::Transaction::Mode::immediate);
    align_reordered_segments(*conn, project, old_plan, new_plan, moved);
    tx.commit();
  }
};

TEST_F(AlignSegments, UnchangedGroupsFollowTheirShotsAndCarryTheirHashOver) {
  const std::vector old_plan{group(0, {"a", "b"}, "old-ab"), group(1, {"c"}, "old-c"),
                             group(2, {"d"}, "old-d")};
  const std::vector new_plan{group(0, {"c"}, "new-c"), group(1, {"a", "b"}, "new-ab"),
                             group(2, {"d"}, "new-d")};
  // This hash differs from the old plan's "old-ab", so the video was out of date before the move.
  // It goes to group 1 but keeps "outdated"; giving it "new-ab" would pass it off as current.
  segment("s1", 0, {"a", "b"}, "done", "outdated");
  // The hash equals the old plan's, so the video still fits its prompt and takes over "new-c"
  // along with number 0.
  segment("s2", 1, {"c"}, "done", "old-c");
  // A failed segment without a hash is matched by its shots too, and keeps its status, its error
  // and its missing hash.
  segment("s3", 2, {"d"}, "failed", std::nullopt, "超时");
  align(old_plan, new_plan);

  struct Expected {
    std::string id;
    std::int64_t group_index;
    std::optional<std::string> hash;
    std::string status;
  };
  for (const auto& e : {Expected{"s1", 1, "outdated", "done"}, Expected{"s2", 0, "new-c", "done"},
                        Expected{"s3", 2, std::nullopt, "failed"}}) {
    const VideoSegment s = row(e.id);
    EXPECT_EQ(s.group_index, e.group_index) << e.id;
    EXPECT_EQ(s.prompt_hash, e.hash) << e.id;
    EXPECT_EQ(s.status, e.status) << e.id;
    EXPECT_EQ(s.storage_key, "video-" + e.id) << e.id;
  }
  EXPECT_EQ(row("s3").error, "超时");
}

TEST_F(AlignSegments, TheSmallerIdWinsAClaimAndTheOtherTurnsStale) {
  const std::vector old_plan{group(0, {"a"}, "h-a"), group(1, {"b"}, "h-b")};
  const std::vector new_plan{group(0, {"b"}, "n-b"), group(1, {"a"}, "n-a")};
  // s1 and s2 both hold shot a, whose group is now number 1. They share number 0, so the id
  // decides: s1 is read first and takes the group, and s2 finds it gone.
  segment("s1", 0, {"a"}, "done", "h-a");
  // The error is set so that the test can see it cleared when the row turns stale.
  segment("s2", 0, {"a"}, "done", "h-a", "旧错误");
  segment("s3", 1, {"b"}, "done", "h-b");
  align(old_plan, new_plan);

  EXPECT_EQ(row("s1").group_index, 1);
  EXPECT_EQ(row("s1").status, "done");
  EXPECT_EQ(row("s3").group_index, 0);
  // Its own number 0 went to s3, so it belongs to no group any more.
  const VideoSegment loser = row("s2");
  EXPECT_EQ(loser.group_index, -1);
  EXPECT_EQ(loser.status, "stale");
  EXPECT_EQ(loser.error, std::nullopt);
  EXPECT_EQ(loser.storage_key, "video-s2");
}

TEST_F(AlignSegments, ChangedGroupsTurnStaleKeepingTheirNumberWhileItIsFree) {
  const std::vector old_plan{group(0, {"a", "b"}, "h0"), group(1, {"c"}, "h1"),
                             group(2, {"d", "e"}, "h2")};
  // No old shot list comes back unchanged, so nothing matches. s0 and s1 keep 0 and 1, which are
  // free. Number 2 is gone from the new plan, so s2 gets -1. s3 also had 1, but s1 was read before
  // it and kept that number, so s3 gets -1 as well.
  const std::vector new_plan{group(0, {"a"}, "n0"), group(1, {"b", "c"}, "n1")};
  segment("s0", 0, {"a", "b"}, "done", "h0");
  segment("s1", 1, {"c"}, "done", "h1");
  segment("s2", 2, {"d", "e"}, "done", "h2");
  segment("s3", 1, {"x"}, "stale", "h1");     // already stale: rewritten all the same
  segment("s4", -1, {"c"}, "stale", "keep");  // outside any group: never read
  align(old_plan, new_plan);

  struct Expected {
    std::string id;
    std::int64_t group_index;
  };
  for (const auto& e :
       {Expected{"s0", 0}, Expected{"s1", 1}, Expected{"s2", -1}, Expected{"s3", -1}}) {
    EXPECT_EQ(row(e.id).group_index, e.group_index) << e.id;
    EXPECT_EQ(row(e.id).status, "stale") << e.id;
  }
  EXPECT_EQ(row("s4").prompt_hash, "keep");
}

TEST_F(AlignSegments, AStaleSegmentIsNeverMatchedAndAGroupWithTheMovedShotNeither) {
  // The same plan serves as old and new, so the shot lists alone would match both rows. s0 is held
  // back by its stale status and s1 by the moved shot m in its group. Neither number is taken by
  // another row, so both stay.
  const std::vector plan{group(0, {"a"}, "h0"), group(1, {"m", "b"}, "h1")};
  segment("s0", 0, {"a"}, "stale", "h0");
  segment("s1", 1, {"m", "b"}, "done", "h1");
  align(plan, plan, "m");
  EXPECT_EQ(row("s0").group_index, 0);
  EXPECT_EQ(row("s0").status, "stale");
  EXPECT_EQ(row("s1").group_index, 1);
  EXPECT_EQ(row("s1").status, "stale");
}

TEST_F(AlignSegments, ASegmentWhoseShotListIsNotAnArrayIsSetAside) {
  // Written by hand because the segment helper stores a valid JSON array each time.
  pool.execute(
      "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status) "
      "VALUES ('s0', ?, 0, 'not json', 'done')",
      project);
  // Group 0 is the same before and after, so only the unreadable list can prevent a match. The row
  // turns stale and the call does not throw.
  align({group(0, {"a"}, "h")}, {group(0, {"a"}, "h")});
  EXPECT_EQ(row("s0").status, "stale");
  EXPECT_EQ(row("s0").group_index, 0);
}

}  // namespace
}  // namespace kivo::video
