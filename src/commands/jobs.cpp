#include "commands/jobs.hpp"

#include "app/dispatcher.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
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

namespace kivo::commands {
namespace {

jobs::ProjectExists project_in(const Workspace& workspace) {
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

}  // namespace

void register_job_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("list_active_jobs", [](Args& args, app::CommandContext& context) {
    const std::string project_id = args.text("projectId");
    const auto workspace = Workspace::from_command(context.arguments, context.state);
    return app::Reply(jobs::list_active_jobs(project_id, project_in(workspace)));
  });
  dispatcher.add("get_job", [](Args& args, app::CommandContext& context) {
    const std::string job_id = args.text("jobId");
    const auto workspace = Workspace::from_command(context.arguments, context.state);
    return app::Reply(jobs::get_job(job_id, project_in(workspace)));
  });
}

}  // namespace kivo::commands
