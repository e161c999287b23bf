#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/jobs/conflicts.hpp"
#include "services/jobs/model.hpp"
#include "services/jobs/updates.hpp"

namespace kivo::jobs {

class JobTable;

// Holds one "shot_reorder" entry; dropping it removes the entry, however the move ended.
class ShotReorderGuard {
 public:
  ShotReorderGuard(ShotReorderGuard&& other) noexcept;
  ShotReorderGuard(const ShotReorderGuard&) = delete;
  ShotReorderGuard& operator=(const ShotReorderGuard&) = delete;
  ShotReorderGuard& operator=(ShotReorderGuard&&) = delete;
  ~ShotReorderGuard();

  const std::string& job_id() const { return job_id_; }

 private:
  friend class JobTable;
  ShotReorderGuard(JobTable& table, std::string job_id);

  JobTable* table_;
  std::string job_id_;
};

// In-memory jobs keyed by id, behind one mutex that no operation holds while waiting for anything
// else. The creators check for conflicts and insert under the same hold, so two simultaneous
// requests never both pass. The creators and readers hand out copies; the table keeps the master.
class JobTable {
 public:
  // Throw AppError (code "error") when an active job of the same project conflicts.
  Job try_create_split_job(std::string_view project_id);
  Job try_create_video_job(std::string_view project_id, std::int64_t total,
                           std::optional<std::int64_t> group_index);
  Job try_create_rewrite_job(std::string_view project_id, std::int64_t group_index,
                             std::vector<std::int64_t> group_indices,
                             std::vector<std::string> target_shot_ids);
  ShotReorderGuard try_lock_shot_reorder(std::string_view project_id);
  // Image batches never conflict.
  Job create_batch_job(std::string_view project_id, std::int64_t total);

  // Stamps updated_at and applies the update; false (and nothing changes) for an unknown id.
  bool with_job(std::string_view job_id, const JobUpdate& change);

  std::optional<Job> get_job(std::string_view job_id) const;
  // The project's pending or running jobs, shot moves left out, newest first.
  std::vector<Job> list_active(std::string_view project_id) const;
  // Whether the job with this id (shot moves included) is pending or running.
  bool is_active(std::string_view job_id) const;

 private:
  friend class ShotReorderGuard;

  Job insert_unless_conflict(Job job);
  void remove(const std::string& job_id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Job> jobs_;
};

}  // namespace kivo::jobs
