/*
 * Answers job polls after checking that the job's project exists in the caller's workspace.
 * project_in builds that check from the workspace's database, and both polls run it through
 * ensure_project before returning any job data.
 */
#include "services/jobs/polling.hpp"

#include "db/error.hpp"
#include "db/pool.hpp"
#include "services/jobs/out.hpp"
#include "services/jobs/registry.hpp"
#include "support/error.hpp"

namespace kivo::jobs {
namespace {

void ensure_project(std::string_view project_id, const ProjectExists& project_exists) {
  // Two layers: no value means the query failed, while a value of false means it ran and found no
  // project.
  const auto exists = project_exists(project_id);
  if (!exists)
    throw AppError::error("查询项目失败: " + exists.error());
  if (!*exists)
    throw AppError::not_found("项目不存在");
}

}  // namespace

ProjectExists project_in(const Workspace& workspace) {
  // Captures the pool handle by value, so the check does not refer back to the Workspace object.
  return [pool = workspace.pool](std::string_view project_id) -> std::expected<bool, std::string> {
    try {
      auto conn = pool->acquire();
      auto stmt = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
      stmt.bind_all(project_id);
      return stmt.step();
    } catch (const db::Error& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
}

ojson list_active_jobs(std::string_view project_id, const ProjectExists& project_exists) {
  ensure_project(project_id, project_exists);
  ojson out = ojson::array();
  for (const auto& job : list_active(project_id))
    out.push_back(to_out(job).to_json());
  return out;
}

ojson get_workspace_job(std::string_view job_id, const ProjectExists& project_exists) {
  const auto job = get_job(job_id);
  if (!job)
    throw AppError::not_found("任务不存在");
  // The job has to be fetched first because it names the project to check.
  ensure_project(job->project_id, project_exists);
  return to_out(*job).to_json();
}

}  // namespace kivo::jobs
