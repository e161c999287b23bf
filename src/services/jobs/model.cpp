/*
 * Creates job records in their starting state and supplies their timestamps.
 */
#include "services/jobs/model.hpp"

#include "support/ids.hpp"
#include "support/time.hpp"

namespace kivo::jobs {

std::string now_ts() {
  return timefmt::now_seconds();
}

Job new_job(std::string_view type, std::string_view project_id, std::int64_t total) {
  Job job;
  job.id = new_simple_id();
  job.type = type;
  job.status = kPending;
  job.created_at = now_ts();
  // Copied rather than read again, so a new job's two stamps are equal.
  job.updated_at = job.created_at;
  job.project_id = project_id;
  job.total = total;
  return job;
}

}  // namespace kivo::jobs
