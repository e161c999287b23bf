#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/generation/batch_job.hpp"
#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::commands::jobs {

// Whether a project of this id is in the caller's workspace, or the database's error text.
using ProjectExists = std::function<std::expected<bool, std::string>(std::string_view project_id)>;

// The job table serves every workspace, so both commands first make sure the project is the
// caller's; otherwise one account could follow another's jobs.
void ensure_project(std::string_view project_id, const ProjectExists& project_exists);

// The project's active jobs as the pages show them, newest first.
ojson list_active_jobs(std::string_view project_id, const ProjectExists& project_exists);

// One job, whatever its status.
ojson get_job(std::string_view job_id, const ProjectExists& project_exists);

// Checks the request and starts the split of the project's script (or of the given one, which
// is not saved) without waiting for it; answers the new job.
ojson split_storyboard(const Workspace& workspace, const std::string& project_id,
                       const std::optional<std::string>& script,
                       const std::optional<std::string>& token);

// Starts the generation of the project's shots (only those without a selected image, unless
// told otherwise) without waiting for it; answers the new job, whose total is 1 when the
// project has any shot until the job has counted them.
ojson generate_batch(const Workspace& workspace, const std::string& project_id,
                     kivo::generation::BatchParams params, const std::optional<std::string>& token);

}  // namespace kivo::commands::jobs

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// list_active_jobs, get_job, split_storyboard and generate_batch.
void register_job_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
