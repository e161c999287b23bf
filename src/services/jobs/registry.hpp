#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/jobs/model.hpp"
#include "services/jobs/table.hpp"
#include "services/jobs/updates.hpp"
#include "support/ids.hpp"

namespace kivo::jobs {

// The one job table of the process, shared by every workspace; jobs are told apart by project.
JobTable& table();

Job try_create_split_job(std::string_view project_id);
Job create_batch_job(std::string_view project_id, std::int64_t total);
// No group: a video batch over the whole project.
Job try_create_video_job(std::string_view project_id, std::int64_t total,
                         std::optional<std::int64_t> group_index);
Job try_create_rewrite_job(std::string_view project_id, std::int64_t group_index,
                           std::vector<std::int64_t> group_indices,
                           std::vector<std::string> target_shot_ids);
ShotReorderGuard try_lock_shot_reorder(std::string_view project_id);

bool with_job(std::string_view job_id, const JobUpdate& change);
std::optional<Job> get_job(std::string_view job_id);
std::vector<Job> list_active(std::string_view project_id);

// Whether a split billed under this request id is still pending or running, so its charge must
// not be settled behind its back.
bool is_request_active(const Uuid& request_id);

}  // namespace kivo::jobs
