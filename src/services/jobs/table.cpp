/*
 * Keeps the jobs in memory and controls who may start one. Each creator builds a record with
 * new_job; all but image batches then pass through insert_unless_conflict. Later changes go
 * through with_job. A shot move is an ordinary entry owned by a guard that removes it, while other
 * jobs stay after finishing, so get_job can still return them.
 */
#include "services/jobs/table.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

#include "support/error.hpp"

namespace kivo::jobs {

ShotReorderGuard::ShotReorderGuard(JobTable& table, std::string job_id)
    : table_(&table), job_id_(std::move(job_id)) {}

// Clearing the source's pointer leaves exactly one guard to remove the entry. The guard keeps a
// plain pointer, so the table must outlive it.
ShotReorderGuard::ShotReorderGuard(ShotReorderGuard&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), job_id_(std::move(other.job_id_)) {}

ShotReorderGuard::~ShotReorderGuard() {
  if (table_)
    table_->remove(job_id_);
}

Job JobTable::try_create_split_job(std::string_view project_id) {
  return insert_unless_conflict(new_job(kSplit, project_id, 0));
}

Job JobTable::try_create_video_job(std::string_view project_id, std::int64_t total,
                                   std::optional<std::int64_t> group_index) {
  Job job = new_job(kVideoGenerate, project_id, total);
  job.group_index = group_index;
  return insert_unless_conflict(std::move(job));
}

Job JobTable::try_create_rewrite_job(std::string_view project_id, std::int64_t group_index,
                                     std::vector<std::int64_t> group_indices,
                                     std::vector<std::string> target_shot_ids) {
  // The size is read here, before the ids are moved away below; three target shots give a total of
  // 3.
  Job job = new_job(kVideoRewrite, project_id, static_cast<std::int64_t>(target_shot_ids.size()));
  job.group_index = group_index;
  job.group_indices = std::move(group_indices);
  job.target_shot_ids = std::move(target_shot_ids);
  return insert_unless_conflict(std::move(job));
}

ShotReorderGuard JobTable::try_lock_shot_reorder(std::string_view project_id) {
  Job job = insert_unless_conflict(new_job(kShotReorder, project_id, 0));
  return ShotReorderGuard(*this, std::move(job.id));
}

Job JobTable::create_batch_job(std::string_view project_id, std::int64_t total) {
  Job job = new_job(kBatchGenerate, project_id, total);
  const std::lock_guard lock(mutex_);
  // Stores a copy and returns the local record, as callers must not hold a reference into the map.
  jobs_.emplace(job.id, job);
  return job;
}

Job JobTable::insert_unless_conflict(Job job) {
  const std::lock_guard lock(mutex_);
  // The scan covers all projects' jobs; find_conflict skips the finished ones and those of other
  // projects. A throw here releases the mutex and leaves the table unchanged.
  if (const auto refusal = find_conflict(job, std::views::values(jobs_)))
    throw AppError::error(std::string(*refusal));
  jobs_.emplace(job.id, job);
  return job;
}

void JobTable::remove(const std::string& job_id) {
  const std::lock_guard lock(mutex_);
  jobs_.erase(job_id);
}

bool JobTable::with_job(std::string_view job_id, const JobUpdate& change) {
  const std::lock_guard lock(mutex_);
  const auto found = jobs_.find(std::string(job_id));
  if (found == jobs_.end())
    return false;
  found->second.updated_at = now_ts();
  // Runs with the mutex held, and std::mutex is not recursive, so an update that called back into
  // this table would deadlock.
  apply_update(found->second, change);
  return true;
}

std::optional<Job> JobTable::get_job(std::string_view job_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = jobs_.find(std::string(job_id));
  if (found == jobs_.end())
    return std::nullopt;
  return found->second;
}

std::vector<Job> JobTable::list_active(std::string_view project_id) const {
  std::vector<Job> active;
  {
    // The inner scope releases the mutex once the copies are made, so sorting does not hold up
    // other callers.
    const std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_) {
      if (job.project_id == project_id && job.is_active() && job.type != kShotReorder)
        active.push_back(job);
    }
  }
  // Stamps are compared as text, largest first. Those from the same second keep the order the
  // unordered map gave them.
  std::ranges::stable_sort(active, std::ranges::greater{}, &Job::created_at);
  return active;
}

bool JobTable::is_active(std::string_view job_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = jobs_.find(std::string(job_id));
  return found != jobs_.end() && found->second.is_active();
}

}  // namespace kivo::jobs
