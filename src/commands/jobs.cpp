#include "commands/jobs.hpp"

#include "services/jobs.hpp"
#include "services/jobs_out.hpp"
#include "support/error.hpp"

namespace kivo::commands::jobs {

void ensure_project(std::string_view project_id, const ProjectExists& project_exists) {
  const auto exists = project_exists(project_id);
  if (!exists)
    throw AppError::error("查询项目失败: " + exists.error());
  if (!*exists)
    throw AppError::not_found("项目不存在");
}

ojson list_active_jobs(std::string_view project_id, const ProjectExists& project_exists) {
  ensure_project(project_id, project_exists);
  ojson out = ojson::array();
  for (const auto& job : kivo::jobs::list_active(project_id))
    out.push_back(kivo::jobs::to_out(job).to_json());
  return out;
}

ojson get_job(std::string_view job_id, const ProjectExists& project_exists) {
  const auto job = kivo::jobs::get_job(job_id);
  if (!job)
    throw AppError::not_found("任务不存在");
  ensure_project(job->project_id, project_exists);
  return kivo::jobs::to_out(*job).to_json();
}

}  // namespace kivo::commands::jobs
