/*
 * Checks apply_update on plain Job values, without a table or a clock. Each row of the main test
 * holds a starting job, one update and a function that makes the expected changes on a copy of
 * that job. Whole jobs are compared, so an update that touches a field it should leave alone fails
 * too. The second test applies two updates to the same result key.
 */
#include <gtest/gtest.h>

#include <functional>

#include "services/jobs/updates.hpp"

namespace kivo::jobs {
namespace {

// The counters are set directly, so a row can start in the middle of a run without replaying
// updates.
Job batch(std::int64_t total, std::int64_t done, std::int64_t failed) {
  Job job = new_job(kBatchGenerate, "p", total);
  job.status = kRunning;
  job.done = done;
  job.failed = failed;
  return job;
}

TEST(JobUpdates, EachKindChangesItsFields) {
  // The FinishCounted rows fix how a counted job ends: 0 of 0 is done, 3 failures of 3 is failed,
  // and 1 success with 2 failures is still done.
  const struct {
    const char* name;
    Job before;
    JobUpdate change;
    std::function<void(Job&)> expect;
  } cases[] = {
      {"mark running", new_job(kSplit, "p", 0), update::MarkRunning{},
       [](Job& j) { j.status = kRunning; }},
      {"mark failed", batch(2, 0, 0), update::MarkFailed{"出错了"},
       [](Job& j) {
         j.status = kFailed;
         j.error = "出错了";
       }},
      {"set total", batch(0, 0, 0), update::SetTotal{5}, [](Job& j) { j.total = 5; }},
      {"finish split", batch(0, 0, 0), update::FinishSplit{4},
       [](Job& j) {
         // The single number of FinishSplit sets both total and done.
         j.total = 4;
         j.done = 4;
         j.status = kDone;
       }},
      {"set progress", batch(0, 0, 0), update::SetProgress{6, 2},
       [](Job& j) {
         j.total = 6;
         j.done = 2;
       }},
      {"count failure", batch(3, 1, 1), update::CountFailure{}, [](Job& j) { j.failed = 2; }},
      {"shot ok", batch(3, 0, 0), update::ShotOk{"s-1", "images/a.png"},
       [](Job& j) {
         j.done = 1;
         // A result holds a status, a path and an error text. Success leaves the error unset, and
         // failure leaves the path unset.
         j.results["s-1"] = {"ok", "images/a.png", std::nullopt};
       }},
      {"shot failed", batch(3, 0, 0), update::ShotFailed{"s-1", "图片生成失败"},
       [](Job& j) {
         j.failed = 1;
         j.results["s-1"] = {"error", std::nullopt, "图片生成失败"};
       }},
      {"group ok", batch(3, 0, 0), update::GroupOk{12, "videos/b.mp4"},
       [](Job& j) {
         j.done = 1;
         // The group number becomes its decimal text as the key, so 12 is stored under "12".
         j.results["12"] = {"ok", "videos/b.mp4", std::nullopt};
       }},
      {"group failed", batch(3, 0, 0), update::GroupFailed{0, "超时"},
       [](Job& j) {
         j.failed = 1;
         j.results["0"] = {"error", std::nullopt, "超时"};
       }},
      {"finish counted, nothing to do", batch(0, 0, 0), update::FinishCounted{},
       [](Job& j) { j.status = kDone; }},
      {"finish counted, all failed", batch(3, 0, 3), update::FinishCounted{},
       [](Job& j) { j.status = kFailed; }},
      {"finish counted, one done", batch(3, 1, 2), update::FinishCounted{},
       [](Job& j) { j.status = kDone; }},
      {"finish rewrite", batch(3, 1, 0), update::FinishRewrite{},
       [](Job& j) {
         // done jumps from 1 to the full total of 3, whatever was counted before.
         j.status = kDone;
         j.done = 3;
       }},
      {"finish rewrite with error", batch(3, 1, 0), update::FinishRewrite{"改写失败"},
       [](Job& j) {
         // With an error the total goes to failed instead, and done keeps its earlier 1.
         j.status = kFailed;
         j.failed = 3;
         j.error = "改写失败";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job actual = c.before;
    apply_update(actual, c.change);
    Job expected = c.before;
    c.expect(expected);
    EXPECT_EQ(actual, expected);
  }
}

TEST(JobUpdates, LaterResultForSameKeyReplacesTheEarlier) {
  Job job = batch(2, 0, 0);
  apply_update(job, update::GroupFailed{1, "超时"});
  apply_update(job, update::GroupOk{1, "videos/c.mp4"});
  ASSERT_EQ(job.results.size(), 1u);
  EXPECT_EQ(job.results.at("1"), (JobResult{"ok", "videos/c.mp4", std::nullopt}));
  // The counters count updates, not keys: the replaced failure stays counted although its result
  // is gone.
  EXPECT_EQ(job.done, 1);
  EXPECT_EQ(job.failed, 1);
}

}  // namespace
}  // namespace kivo::jobs
