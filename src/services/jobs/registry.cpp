/*
 * Gives the process a single job table and free functions that forward to it. Callers therefore
 * share the same jobs and the same mutex without passing a table around. Conflict rules, locking
 * and copying all happen in JobTable.
 */
#include "services/jobs/registry.hpp"

#include <utility>

namespace kivo::jobs {

JobTable& table() {
  // Built on the first call, which C++ makes safe between threads, and kept until the process
  // exits.
  static JobTable jobs;
  return jobs;
}

Job try_create_split_job(std::string_view project_id) {
  return table().try_create_split_job(project_id);
}

Job create_batch_job(std::string_view project_id, std::int64_t total) {
  return table().create_batch_job(project_id, total);
}

Job try_create_video_job(std::string_view project_id, std::int64_t total,
                         std::optional<std::int64_t> group_index) {
  return table().try_create_video_job(project_id, total, group_index);
}

Job try_create_rewrite_job(std::string_view project_id, std::int64_t group_index,
                           std::vector<std::int64_t> group_indices,
                           std::vector<std::string> target_shot_ids) {
  return table().try_create_rewrite_job(project_id, group_index, std::move(group_indices),
                                        std::move(target_shot_ids));
}

// Keep the returned guard in a variable for the whole move; an ignored result is destroyed at once
// and gives up the lock.
ShotReorderGuard try_lock_shot_reorder(std::string_view project_id) {
  return table().try_lock_shot_reorder(project_id);
}

bool with_job(std::string_view job_id, const JobUpdate& change) {
  return table().with_job(job_id, change);
}

std::optional<Job> get_job(std::string_view job_id) {
  return table().get_job(job_id);
}

std::vector<Job> list_active(std::string_view project_id) {
  return table().list_active(project_id);
}

// False for an unknown id as well as for a finished job.
bool is_request_active(const Uuid& request_id) {
  // The split job's id is its billing request id in the 32-digit form.
  return table().is_active(request_id.simple());
}

}  // namespace kivo::jobs
