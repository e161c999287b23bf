/*
 * Tests how the job table creates, updates and lists jobs, and how it refuses jobs that exclude
 * one another within a project. The fixture tests run on a clock that moves only when told, so
 * stamps and list order are exact. A shot reorder lock is a guard object whose table entry lives
 * as long as the guard, which several tests check by leaving a scope. The race tests release
 * sixteen threads from a barrier to show that checking for a conflict and adding the job happen as
 * one step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/jobs/registry.hpp"
#include "services/jobs/table.hpp"
#include "support/error.hpp"
#include "support/settings.hpp"

namespace kivo::jobs {
namespace {

using namespace std::chrono_literals;

// Both times derive from the one stored value, so advance moves wall time and steady time together
// and they cannot drift apart.
class SteppedClock final : public clock::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return now_; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + now_.time_since_epoch();
  }
  void advance(std::chrono::seconds by) { now_ += by; }

 private:
  // 2026-01-02T03:04:05Z
  std::chrono::system_clock::time_point now_{std::chrono::seconds{1767323045}};
};

// Job stamps come from the settings' clock; each test gets one it can move.
class JobTableTest : public ::testing::Test {
 protected:
  void SetUp() override { settings().clock = &clock_; }
  // This has to happen before clock_ is destroyed with the fixture, or the settings would be left
  // pointing at a dead object.
  void TearDown() override { settings().clock = saved_; }

  SteppedClock clock_;
  JobTable table_;

 private:
  // Read while the fixture is being constructed, which is before SetUp swaps the clock, so it
  // holds the earlier pointer.
  const clock::Clock* saved_ = settings().clock;
};

TEST_F(JobTableTest, NewJobIsPendingWithOneStamp) {
  const Job job = table_.try_create_split_job("p");
  EXPECT_EQ(job.id.size(), 32u);
  EXPECT_EQ(job.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(job.status, kPending);
  EXPECT_EQ(job.created_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(job.updated_at, job.created_at);
  EXPECT_EQ(job.project_id, "p");
  EXPECT_EQ(table_.get_job(job.id), job);
}

TEST_F(JobTableTest, RewriteCountsItsTargetShots) {
  const Job job = table_.try_create_rewrite_job("p", 2, {2, 3}, {"a", "b", "c"});
  EXPECT_EQ(job.type, kVideoRewrite);
  // The total counts the three target shots, not the two groups.
  EXPECT_EQ(job.total, 3);
  EXPECT_EQ(job.group_index, 2);
  EXPECT_EQ(job.group_indices, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(job.target_shot_ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(JobTableTest, WithJobStampsAndUpdatesOnlyKnownJobs) {
  const Job job = table_.create_batch_job("p", 2);
  clock_.advance(7s);
  EXPECT_TRUE(table_.with_job(job.id, update::ShotOk{"s-1", "images/1.png"}));
  const Job updated = *table_.get_job(job.id);
  // Created at second 05 and updated 7 seconds later, so the stamp reads 12.
  EXPECT_EQ(updated.updated_at, "2026-01-02T03:04:12Z");
  EXPECT_EQ(updated.created_at, job.created_at);
  EXPECT_EQ(updated.done, 1);

  // An unknown id gives false, and the attempt must not leave an entry behind.
  EXPECT_FALSE(table_.with_job("0123456789abcdef0123456789abcdef", update::MarkRunning{}));
  EXPECT_EQ(table_.get_job("0123456789abcdef0123456789abcdef"), std::nullopt);
}

TEST_F(JobTableTest, ListActiveIsNewestFirstWithoutShotMovesOrFinishedJobs) {
  // The clock moves between the jobs of "p" so that no two share a creation stamp and the expected
  // order is unambiguous.
  const Job oldest = table_.create_batch_job("p", 1);
  clock_.advance(1s);
  const Job finished = table_.create_batch_job("p", 1);
  table_.with_job(finished.id, update::FinishCounted{});
  clock_.advance(1s);
  const Job middle = table_.try_create_split_job("p");
  table_.with_job(middle.id, update::MarkRunning{});
  clock_.advance(1s);
  const auto guard = table_.try_lock_shot_reorder("other");
  table_.create_batch_job("other", 1);
  // The split and batch jobs still active in "p" do not stand in the way of a video job.
  const Job newest = table_.try_create_video_job("p", 2, 0);
  clock_.advance(1s);
  const auto newer_guard = table_.try_lock_shot_reorder("q");
  table_.create_batch_job("q", 1);

  std::vector<std::string> ids;
  for (const auto& job : table_.list_active("p"))
    ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector{newest.id, middle.id, oldest.id}));
  // Project "q" has both a guard entry and a batch job; only the batch job is counted.
  EXPECT_EQ(table_.list_active("q").size(), 1u);
  EXPECT_TRUE(table_.list_active("none").empty());
}

TEST_F(JobTableTest, ShotMoveGuardRemovesItsEntryOnEveryExit) {
  enum class Exit { kSuccess, kEarlyReturn, kAppError, kOtherException };
  std::string held_id;
  const auto move_shot = [&](Exit exit) {
    const auto guard = table_.try_lock_shot_reorder("p");
    // The id is copied out because the guard is gone by the time the entry is looked up, whichever
    // way the lambda ends.
    held_id = guard.job_id();
    EXPECT_TRUE(table_.is_active(held_id));
    if (exit == Exit::kEarlyReturn)
      return;
    if (exit == Exit::kAppError)
      throw AppError::error("移动镜头失败");
    if (exit == Exit::kOtherException)
      throw std::runtime_error("unexpected");
  };
  const struct {
    const char* name;
    Exit exit;
    bool throws;
  } exits[] = {
      {"success", Exit::kSuccess, false},
      {"early return", Exit::kEarlyReturn, false},
      {"AppError", Exit::kAppError, true},
      {"other exception", Exit::kOtherException, true},
  };
  for (const auto& c : exits) {
    SCOPED_TRACE(c.name);
    if (c.throws) {
      EXPECT_ANY_THROW(move_shot(c.exit));
    } else {
      EXPECT_NO_THROW(move_shot(c.exit));
    }
    EXPECT_EQ(table_.get_job(held_id), std::nullopt);
    // A split job is refused while a reorder lock is held, so creating one proves that the lock is
    // gone. It must be finished before the next line, because an active split job would refuse the
    // lock in turn.
    const Job split = table_.try_create_split_job("p");
    table_.with_job(split.id, update::FinishSplit{0});
    // The returned guard is a temporary that dies with this statement, so the next case starts
    // unlocked.
    EXPECT_NO_THROW(table_.try_lock_shot_reorder("p"));
  }
}

TEST_F(JobTableTest, MovedGuardKeepsTheEntryUntilItsLastOwnerDrops) {
  std::string id;
  {
    std::vector<ShotReorderGuard> held;
    {
      auto guard = table_.try_lock_shot_reorder("p");
      id = guard.job_id();
      // Ownership goes to the vector. The moved-from guard is destroyed at the end of this block
      // and must not remove the entry.
      held.push_back(std::move(guard));
    }
    EXPECT_TRUE(table_.is_active(id));
    EXPECT_THROW(table_.try_lock_shot_reorder("p"), AppError);
  }
  EXPECT_FALSE(table_.is_active(id));
  EXPECT_NO_THROW(table_.try_lock_shot_reorder("p"));
}

TEST_F(JobTableTest, IsActiveFollowsTheStatus) {
  const Job job = table_.try_create_split_job("p");
  EXPECT_TRUE(table_.is_active(job.id));
  table_.with_job(job.id, update::MarkRunning{});
  EXPECT_TRUE(table_.is_active(job.id));
  table_.with_job(job.id, update::MarkFailed{"x"});
  EXPECT_FALSE(table_.is_active(job.id));
  EXPECT_FALSE(table_.is_active("ffffffffffffffffffffffffffffffff"));
}

TEST(JobRegistry, RequestIdFindsTheSplitJobWhateverItsTextForm) {
  const Job job = try_create_split_job(new_id());
  // The job id is the bare 32-digit form. Its hyphenated form parses to the same value, so either
  // one finds the job.
  const Uuid request_id = *Uuid::parse(job.id);
  EXPECT_TRUE(is_request_active(*Uuid::parse(request_id.hyphenated())));
  with_job(job.id, update::FinishSplit{3});
  EXPECT_FALSE(is_request_active(request_id));
  EXPECT_FALSE(is_request_active(Uuid::random_v4()));
}

// Each round, 16 threads ask at the same moment for jobs that all exclude one another.
TEST(JobTableRace, ExactlyOneOfSixteenConflictingRequestsWins) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 200;
  JobTable table;
  std::vector<std::atomic<int>> winners(kRounds);
  std::vector<std::atomic<int>> refused(kRounds);
  std::barrier start(kThreads);
  // Each thread writes only to its own vector, so no lock is needed. The guards stay here until
  // the test ends, because dropping one inside the loop would free the project and let a second
  // request win the round.
  std::vector<std::vector<ShotReorderGuard>> guards(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // A new project for each round keeps an earlier winner from refusing everybody in this
        // one.
        const std::string project = "p-" + std::to_string(round);
        start.arrive_and_wait();
        try {
          // The kinds are mixed within a round and shift between rounds: thread 0 asks for a split
          // job in round 0, a reorder lock in round 1 and a rewrite job in round 2.
          switch ((t + round) % 3) {
            case 0:
              table.try_create_split_job(project);
              break;
            case 1:
              guards[t].push_back(table.try_lock_shot_reorder(project));
              break;
            default:
              table.try_create_rewrite_job(project, 1, {1}, {"s"});
              break;
          }
          ++winners[round];
        } catch (const AppError& e) {
          EXPECT_EQ(e.code(), "error");
          ++refused[round];
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(winners[round], 1);
    EXPECT_EQ(refused[round], kThreads - 1);
  }
}

TEST(JobTableRace, SixteenVideoRequestsForOneGroupLeaveOneJob) {
  constexpr int kThreads = 16;
  JobTable table;
  std::atomic<int> winners = 0;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      try {
        // Every thread sends the same request. The losers' exceptions are swallowed, so the result
        // is checked twice, by the count of winners and by the table's own list.
        table.try_create_video_job("p", 1, 5);
        ++winners;
      } catch (const AppError&) {
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(table.list_active("p").size(), 1u);
}

}  // namespace
}  // namespace kivo::jobs
