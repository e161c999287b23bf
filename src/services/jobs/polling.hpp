#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::jobs {

// Whether a project of this id is in the caller's workspace, or the database's error text.
using ProjectExists = std::function<std::expected<bool, std::string>(std::string_view project_id)>;

// The check against the workspace's database.
ProjectExists project_in(const Workspace& workspace);

// The job table serves every workspace, so both polls first make sure the project is the
// caller's (AppError "项目不存在" otherwise); one account must not follow another's jobs.

// The project's active jobs as the pages show them, newest first.
ojson list_active_jobs(std::string_view project_id, const ProjectExists& project_exists);

// One job of a project in the workspace, whatever its status.
ojson get_workspace_job(std::string_view job_id, const ProjectExists& project_exists);

}  // namespace kivo::jobs
