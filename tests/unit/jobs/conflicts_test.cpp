/*
 * Checks which jobs may run side by side in one project. Each case puts one job into a fresh
 * table, requests another and compares the refusal message, if there is one. The same cases are
 * then run against another project and against a finished job, where nothing may be refused. The
 * last test calls the conflict search directly, for a pair of jobs that the table would not admit
 * together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/jobs/conflicts.hpp"
#include "services/jobs/table.hpp"
#include "support/error.hpp"

namespace kivo::jobs {
namespace {

constexpr std::string_view kProject = "p-1";
constexpr std::string_view kOtherProject = "p-2";

struct Existing {
  std::string_view type;
  // For a video job, empty means a batch over the project's groups and a number means that group
  // alone. A rewrite must have it set, because the scene dereferences it.
  std::optional<std::int64_t> group_index = std::nullopt;
  std::vector<std::int64_t> group_indices = {};
  // Groups a video batch has already reported on.
  std::vector<std::int64_t> reported_groups = {};
};

struct Request {
  std::string_view type;
  std::optional<std::int64_t> group_index = std::nullopt;
  std::vector<std::int64_t> group_indices = {};
};

struct Case {
  const char* name;
  Existing existing;
  Request request;
  // Empty means the request must be accepted.
  std::optional<std::string_view> refusal;
};

// A table with one job already in it; shot moves keep their guard for the scene's life.
class Scene {
 public:
  // Registers the existing job through the same calls the requests use, so it must itself be free
  // of conflict in the empty table.
  explicit Scene(const Existing& existing) {
    if (existing.type == kShotReorder) {
      // The guard is stored because the move should stay active after this constructor; its job id
      // is kept so the job can be ended later.
      guards_.push_back(table_.try_lock_shot_reorder(kProject));
      existing_id_ = guards_.back().job_id();
      return;
    }
    Job job;
    if (existing.type == kSplit) {
      job = table_.try_create_split_job(kProject);
    } else if (existing.type == kBatchGenerate) {
      job = table_.create_batch_job(kProject, 2);
    } else if (existing.type == kVideoGenerate) {
      job = table_.try_create_video_job(kProject, 4, existing.group_index);
    } else {
      job = table_.try_create_rewrite_job(kProject, *existing.group_index, existing.group_indices,
                                          {"s-1", "s-2"});
    }
    // Puts the job into the running state before any group results are reported.
    table_.with_job(job.id, update::MarkRunning{});
    // Each reported group is one the batch no longer owes, which decides whether a rewrite of it
    // may start.
    for (const auto group : existing.reported_groups)
      table_.with_job(job.id, update::GroupOk{group, "videos/x.mp4"});
    existing_id_ = job.id;
  }

  // The refusal message, or none when the request was registered.
  std::optional<std::string> attempt(std::string_view project, const Request& request) {
    try {
      if (request.type == kSplit) {
        table_.try_create_split_job(project);
      } else if (request.type == kBatchGenerate) {
        table_.create_batch_job(project, 3);
      } else if (request.type == kVideoGenerate) {
        table_.try_create_video_job(project, 1, request.group_index);
      } else if (request.type == kVideoRewrite) {
        table_.try_create_rewrite_job(project, *request.group_index, request.group_indices,
                                      {"s-9"});
      } else {
        // The returned guard is dropped at once, since only whether the call throws matters here.
        table_.try_lock_shot_reorder(project);
      }
    } catch (const AppError& e) {
      // Any refusal must carry the general code "error"; the callers then compare only the
      // message.
      EXPECT_EQ(e.code(), "error");
      return e.message();
    }
    return std::nullopt;
  }

  void end_existing(const JobUpdate& ending) {
    // A shot move is held by its guard, so that is let go before the ending is applied. For other
    // jobs the list is empty and this does nothing.
    guards_.clear();
    table_.with_job(existing_id_, ending);
  }

  JobTable& table() { return table_; }

 private:
  JobTable table_;
  // Declared after the table, so guards are destroyed before the table they came from.
  std::vector<ShotReorderGuard> guards_;
  std::string existing_id_;
};

// These must stay above kCases: objects in one source file are initialised in order of definition,
// and the cases copy them.
const Existing kExistingSplit{kSplit};
const Existing kExistingBatch{kBatchGenerate};
const Existing kExistingVideoGroup4{kVideoGenerate, 4};
const Existing kExistingVideoBatch{kVideoGenerate};
const Existing kExistingRewrite{kVideoRewrite, 2, {2, 3}};
const Existing kExistingShotMove{kShotReorder};

// Names read "request vs existing job", while the fields hold the existing job first. A batch
// neither blocks nor is blocked. Video jobs clash when their groups overlap: a rewrite of 2 and 3
// stops a video of 3 but not of 4. A video batch blocks a rewrite until it has reported each of
// the groups: after 0, 2 and 3 the rewrite may start, after 0, 1 and 2 it still waits for 3.
const Case kCases[] = {
    {"split vs split", kExistingSplit, {kSplit}, kSplitBusyMessage},
    {"split vs batch", kExistingBatch, {kSplit}, std::nullopt},
    {"split vs video group", kExistingVideoGroup4, {kSplit}, std::nullopt},
    {"split vs video batch", kExistingVideoBatch, {kSplit}, std::nullopt},
    {"split vs rewrite", kExistingRewrite, {kSplit}, kSplitBlockedByEditMessage},
    {"split vs shot move", kExistingShotMove, {kSplit}, kSplitBlockedByEditMessage},

    {"batch vs split", kExistingSplit, {kBatchGenerate}, std::nullopt},
    {"batch vs batch", kExistingBatch, {kBatchGenerate}, std::nullopt},
    {"batch vs video group", kExistingVideoGroup4, {kBatchGenerate}, std::nullopt},
    {"batch vs video batch", kExistingVideoBatch, {kBatchGenerate}, std::nullopt},
    {"batch vs rewrite", kExistingRewrite, {kBatchGenerate}, std::nullopt},
    {"batch vs shot move", kExistingShotMove, {kBatchGenerate}, std::nullopt},

    {"video vs split", kExistingSplit, {kVideoGenerate, 1}, std::nullopt},
    {"video vs batch", kExistingBatch, {kVideoGenerate, 1}, std::nullopt},
    {"video 3 vs video 4", kExistingVideoGroup4, {kVideoGenerate, 3}, std::nullopt},
    {"video 4 vs video 4", kExistingVideoGroup4, {kVideoGenerate, 4}, kVideoBusyMessage},
    {"video 3 vs video batch", kExistingVideoBatch, {kVideoGenerate, 3}, kVideoBusyMessage},
    {"video batch vs video 4", kExistingVideoGroup4, {kVideoGenerate}, kVideoBusyMessage},
    {"video batch vs video batch", kExistingVideoBatch, {kVideoGenerate}, kVideoBusyMessage},
    {"video 4 vs rewrite of 2,3", kExistingRewrite, {kVideoGenerate, 4}, std::nullopt},
    {"video 3 vs rewrite of 2,3", kExistingRewrite, {kVideoGenerate, 3}, kVideoBusyMessage},
    {"video batch vs rewrite", kExistingRewrite, {kVideoGenerate}, kVideoBusyMessage},
    {"video vs shot move", kExistingShotMove, {kVideoGenerate, 1}, kVideoBusyMessage},

    {"rewrite vs split", kExistingSplit, {kVideoRewrite, 2, {2, 3}}, kRewriteBusyMessage},
    {"rewrite vs batch", kExistingBatch, {kVideoRewrite, 2, {2, 3}}, std::nullopt},
    {"rewrite of 2,3 vs video 3",
     {kVideoGenerate, 3},
     {kVideoRewrite, 2, {2, 3}},
     kRewriteBusyMessage},
    {"rewrite of 2,3 vs video 4", kExistingVideoGroup4, {kVideoRewrite, 2, {2, 3}}, std::nullopt},
    {"rewrite of 2,3 vs video batch that reported 2 and 3",
     {kVideoGenerate, std::nullopt, {}, {0, 2, 3}},
     {kVideoRewrite, 2, {2, 3}},
     std::nullopt},
    {"rewrite of 2,3 vs video batch still owing 3",
     {kVideoGenerate, std::nullopt, {}, {0, 1, 2}},
     {kVideoRewrite, 2, {2, 3}},
     kRewriteBusyMessage},
    {"rewrite vs video batch that reported nothing",
     kExistingVideoBatch,
     {kVideoRewrite, 2, {2}},
     kRewriteBusyMessage},
    {"rewrite vs rewrite of other groups",
     kExistingRewrite,
     {kVideoRewrite, 7, {7}},
     kRewriteBusyMessage},
    {"rewrite vs shot move", kExistingShotMove, {kVideoRewrite, 2, {2}}, kRewriteBusyMessage},

    {"shot move vs split", kExistingSplit, {kShotReorder}, kShotReorderBusyMessage},
    {"shot move vs batch", kExistingBatch, {kShotReorder}, std::nullopt},
    {"shot move vs video group", kExistingVideoGroup4, {kShotReorder}, kShotReorderBusyMessage},
    {"shot move vs video batch", kExistingVideoBatch, {kShotReorder}, kShotReorderBusyMessage},
    {"shot move vs rewrite", kExistingRewrite, {kShotReorder}, kShotReorderBusyMessage},
    {"shot move vs shot move", kExistingShotMove, {kShotReorder}, kShotReorderBusyMessage},
};

TEST(JobConflicts, RequestAgainstActiveJobOfSameProject) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.existing);
    // Taken before the attempt, so a refused request that left a job behind or altered the
    // existing one would show up.
    const auto before = scene.table().list_active(kProject);
    const auto refusal = scene.attempt(kProject, c.request);
    EXPECT_EQ(refusal, c.refusal);
    if (refusal) {
      EXPECT_EQ(scene.table().list_active(kProject), before) << "a refusal changes nothing";
    }
  }
}

TEST(JobConflicts, OtherProjectsNeverConflict) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.existing);
    // Even pairs that clash within one project must pass here, so conflicts have to be looked up
    // per project.
    EXPECT_EQ(scene.attempt(kOtherProject, c.request), std::nullopt);
  }
}

TEST(JobConflicts, FinishedJobsBlockNothing) {
  // One successful and one failed ending, each applied to every kind of job, because being over is
  // what must lift the block.
  const JobUpdate endings[] = {update::FinishSplit{0}, update::MarkFailed{"失败"}};
  for (const auto& c : kCases) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(c.name);
      // Built anew for each ending, since an accepted attempt leaves its own job in the table.
      Scene scene(c.existing);
      scene.end_existing(ending);
      EXPECT_EQ(scene.attempt(kProject, c.request), std::nullopt);
    }
  }
}

TEST(JobConflicts, SplitMeetingRewriteAndSplitNamesTheRewrite) {
  Job split = new_job(kSplit, kProject, 0);
  Job rewrite = new_job(kVideoRewrite, kProject, 1);
  rewrite.group_index = 0;
  rewrite.group_indices = {0};
  const Job request = new_job(kSplit, kProject, 0);
  // Both orders are tried because the split clashes with either job: the answer must name the
  // rewrite and not simply the first match in the list.
  for (const auto& jobs : {std::vector{split, rewrite}, std::vector{rewrite, split}}) {
    EXPECT_EQ(find_conflict(request, jobs), kSplitBlockedByEditMessage);
  }
}

}  // namespace
}  // namespace kivo::jobs
