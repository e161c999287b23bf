/*
 * Pins the exact JSON text, key order included, that to_out and started_out give for a job. Each
 * test builds its job with new_job and gives it a fixed id and stamps. The rewrite test then runs
 * real updates on it, so its counters and results come from apply_update rather than being set by
 * hand.
 */
#include <gtest/gtest.h>

#include "services/jobs/out.hpp"
#include "services/jobs/updates.hpp"

namespace kivo::jobs {
namespace {

Job fixed(Job job) {
  // These three are overwritten so that the whole output can be compared with one literal.
  job.id = "00112233445566778899aabbccddeeff";
  job.created_at = "2026-01-02T03:04:05Z";
  job.updated_at = "2026-01-02T03:09:00Z";
  return job;
}

TEST(JobOut, SplitJobHasEmptyResultsNullErrorAndNoGroupKeys) {
  const Job job = fixed(new_job(kSplit, "p", 0));
  EXPECT_EQ(dump_json(to_out(job).to_json()),
            R"({"id":"00112233445566778899aabbccddeeff","type":"split","status":"pending",)"
            R"("total":0,"done":0,"failed":0,"results":{},"error":null,)"
            R"("created_at":"2026-01-02T03:04:05Z"})");
}

TEST(JobOut, RewriteJobListsGroupTargetsAndResultsInOrder) {
  Job job = fixed(new_job(kVideoRewrite, "p", 2));
  job.group_index = 3;
  job.group_indices = {3, 4};
  job.target_shot_ids = {"s-1", "s-2"};
  // One success and one failure give done 1 and failed 1 of total 2. MarkFailed then sets the
  // status and the job-wide error without touching either counter.
  apply_update(job, update::GroupOk{3, "videos/a.mp4"});
  apply_update(job, update::GroupFailed{4, "超时"});
  apply_update(job, update::MarkFailed{"改写失败"});
  EXPECT_EQ(dump_json(to_out(job).to_json()),
            R"({"id":"00112233445566778899aabbccddeeff","type":"video_rewrite",)"
            R"("status":"failed","total":2,"done":1,"failed":1,)"
            R"("results":{"3":{"status":"ok","image_url":"videos/a.mp4"},)"
            R"("4":{"status":"error","error":"超时"}},"error":"改写失败",)"
            R"("created_at":"2026-01-02T03:04:05Z","group_index":3,)"
            R"("target_shot_ids":["s-1","s-2"]})");
}

TEST(BatchStartedOut, GroupIndexOnlyWhenSet) {
  Job batch = fixed(new_job(kVideoGenerate, "p-9", 4));
  EXPECT_EQ(dump_json(started_out(batch).to_json()),
            R"({"id":"00112233445566778899aabbccddeeff","type":"video_generate",)"
            R"("status":"pending","total":4,"project_id":"p-9"})");
  // Zero is a real group index, so it must be written out and not be taken for unset.
  batch.group_index = 0;
  EXPECT_EQ(dump_json(started_out(batch).to_json()),
            R"({"id":"00112233445566778899aabbccddeeff","type":"video_generate",)"
            R"("status":"pending","total":4,"project_id":"p-9","group_index":0})");
}

}  // namespace
}  // namespace kivo::jobs
