#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::jobs {

// Job types.
inline constexpr std::string_view kSplit = "split";
inline constexpr std::string_view kBatchGenerate = "batch_generate";
inline constexpr std::string_view kVideoGenerate = "video_generate";
inline constexpr std::string_view kVideoRewrite = "video_rewrite";
inline constexpr std::string_view kShotReorder = "shot_reorder";

// Job statuses.
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";

// Item statuses of a JobResult.
inline constexpr std::string_view kResultOk = "ok";
inline constexpr std::string_view kResultError = "error";

// The outcome of one item of a job.
struct JobResult {
  std::string status;
  std::optional<std::string> image_url;
  std::optional<std::string> error;

  bool operator==(const JobResult&) const = default;
};

// One background job. The table keeps the master record; callers get copies.
struct Job {
  std::optional<std::int64_t> group_index;
  std::string id;
  std::string type;
  std::vector<std::int64_t> group_indices;
  std::vector<std::string> target_shot_ids;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string project_id;
  std::optional<std::string> error;
  // Keyed by shot id (image batches) or by the group index in decimal (video jobs).
  std::map<std::string, JobResult> results;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t failed = 0;

  bool is_active() const { return status == kPending || status == kRunning; }

  bool operator==(const Job&) const = default;
};

// The current UTC time, to the second, as jobs stamp it.
std::string now_ts();

// A fresh "pending" record of the given type, not yet in any table.
Job new_job(std::string_view type, std::string_view project_id, std::int64_t total);

}  // namespace kivo::jobs
