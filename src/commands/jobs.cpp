#include "commands/jobs.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/jobs/out.hpp"
#include "services/jobs/registry.hpp"
#include "services/projects/records.hpp"
#include "services/storyboard/script.hpp"
#include "services/storyboard/split_job.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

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

ojson split_storyboard(const Workspace& workspace, const std::string& project_id,
                       const std::optional<std::string>& script,
                       const std::optional<std::string>& token) {
  if (!token || text::is_blank(*token))
    throw AppError("请先登录后使用智能分镜", "invalid_token");

  std::optional<std::string> stored_script;
  try {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare("SELECT script FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    if (stmt.step())
      stored_script = stmt.row().text("script");
  } catch (const db::Error& e) {
    throw AppError::error(std::string("查询项目失败: ") + e.what());
  }
  if (!stored_script)
    throw AppError::not_found("项目不存在");

  const std::string& to_split = script ? *script : *stored_script;
  if (text::is_blank(to_split))
    throw AppError("请先填写脚本再分镜", "missing_script");
  storyboard::validate_script_length(to_split);
  kivo::projects::require_project_style(*workspace.pool, project_id);

  const auto job = kivo::jobs::try_create_split_job(project_id);
  runtime::spawn([job_id = job.id, pool = workspace.pool, storage_dir = workspace.storage_dir,
                  project_id, to_split, access_token = *token] {
    kivo::storyboard::run_split(job_id, pool, storage_dir, project_id, to_split, access_token);
  });
  return kivo::jobs::started_out(job).to_json();
}

ojson generate_batch(const Workspace& workspace, const std::string& project_id,
                     kivo::generation::BatchParams params,
                     const std::optional<std::string>& token) {
  params.style_prompt = kivo::projects::require_project_style(*workspace.pool, project_id);
  bool has_shots = false;
  try {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare("SELECT 1 FROM shots WHERE project_id = ? LIMIT 1");
    stmt.bind_all(project_id);
    has_shots = stmt.step();
  } catch (const db::Error& e) {
    throw AppError::error(std::string("查询分镜失败: ") + e.what());
  }

  const auto job = kivo::jobs::create_batch_job(project_id, has_shots ? 1 : 0);
  runtime::spawn([job_id = job.id, pool = workspace.pool, storage_dir = workspace.storage_dir,
                  project_id, params = std::move(params), token] {
    kivo::generation::run_batch_generate(job_id, pool, storage_dir, project_id, params, token);
  });
  return kivo::jobs::started_out(job).to_json();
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

constexpr std::array<std::string_view, 1> kSplitFields = {"script"};
constexpr RecordShape kSplitShape{kSplitFields, 0};

constexpr std::array<std::string_view, 4> kBatchFields = {"aspect_ratio", "only_pending", "seed",
                                                          "ref_strength"};
constexpr RecordShape kBatchShape{kBatchFields, 0};

kivo::generation::BatchParams batch_params(const RecordReader& body) {
  // Left out it means true; null is refused like any other value of the wrong type.
  const bool only_pending =
      body.flag("only_pending").is_absent() || body.required_flag("only_pending");
  return {.seed = body.signed_number("seed").value_or_none(),
          .ref_strength = body.real("ref_strength").value_or_none(),
          .aspect_ratio = body.text("aspect_ratio").value_or_none(),
          .style_prompt = {},
          .only_pending = only_pending};
}

}  // namespace

void register_job_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("list_active_jobs", [](Args& args, app::CommandContext& context) {
    const std::string project_id = args.text("projectId");
    const auto workspace = resolve_workspace(context);
    return app::Reply(jobs::list_active_jobs(project_id, project_in(workspace)));
  });
  dispatcher.add("get_job", [](Args& args, app::CommandContext& context) {
    const std::string job_id = args.text("jobId");
    const auto workspace = resolve_workspace(context);
    return app::Reply(jobs::get_job(job_id, project_in(workspace)));
  });
  dispatcher.add("split_storyboard", [](Args& args, app::CommandContext& context) {
    const std::string project_id = args.text("projectId");
    const RecordReader body = args.record("body", kSplitShape);
    const std::optional<std::string> token = args.optional_text("token");
    const auto workspace = resolve_workspace(context);
    return app::Reply(
        jobs::split_storyboard(workspace, project_id, body.text("script").value_or_none(), token));
  });
  dispatcher.add("generate_batch", [](Args& args, app::CommandContext& context) {
    const std::string project_id = args.text("projectId");
    auto params = batch_params(args.record("body", kBatchShape));
    const std::optional<std::string> token = args.optional_text("token");
    const auto workspace = resolve_workspace(context);
    return app::Reply(jobs::generate_batch(workspace, project_id, std::move(params), token));
  });
}

}  // namespace kivo::commands
