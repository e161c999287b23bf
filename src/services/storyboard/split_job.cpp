/*
 * Splits a project's script into shots as a background job. split_storyboard checks login, script
 * and style while the caller waits, then creates the job and spawns run_split. That asks the
 * model, reads the answer into rows, replaces the project's shots and settles the charge. Errors
 * after the spawn reach the user through the job: run_split turns an AppError or a standard
 * exception into a failed job.
 */
#include "services/storyboard/split_job.hpp"

#include <optional>

#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/jobs/registry.hpp"
#include "services/project_base/lookup.hpp"
#include "services/storyboard/billing_recovery.hpp"
#include "services/storyboard/json.hpp"
#include "services/storyboard/markdown.hpp"
#include "services/storyboard/prompts.hpp"
#include "services/storyboard/provider.hpp"
#include "services/storyboard/script.hpp"
#include "services/storyboard/settlement.hpp"
#include "services/storyboard/split_shots.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

constexpr double kFilmTemperature = 0.6;
constexpr std::string_view kNoUsableStoryboard = "未生成有效分镜，请修改脚本或重试";
constexpr std::string_view kSplitFailed = "分镜失败，请稍后重试或修改脚本";

Uuid uuid_or(std::string_view text, std::string_view failure) {
  const auto id = Uuid::parse(text);
  if (!id)
    throw AppError::error(std::string(failure));
  return *id;
}

// Gives the rows to save or throws. A comic answer is read as JSON only; a film answer is tried as
// JSON first and as a Markdown shot list when that yields no act.
std::vector<NewShotRow> read_storyboard(bool film, const std::string& answer) {
  if (!film) {
    const auto acts = extract_comic_acts(answer);
    if (acts.empty())
      throw AppError::error(std::string(kNoUsableStoryboard));
    return comic_rows(acts);
  }
  // Checked ahead of the parsers, so an empty reply gets its own message instead of the one for an
  // unreadable storyboard.
  if (text::is_blank(answer))
    throw AppError::error("文本服务返回了空内容，请稍后重试");
  auto acts = extract_acts_json(answer);
  if (acts.empty())
    acts = extract_acts(answer);
  if (acts.empty())
    throw AppError::error(std::string(kNoUsableStoryboard));
  return flatten_acts(acts);
}

// Everything after the job is marked running; answers the number of shots saved.
std::int64_t split_and_save(const std::string& job_id, const std::shared_ptr<db::Pool>& pool,
                            const std::filesystem::path& storage_dir, const std::string& project_id,
                            const std::string& script, const std::string& access_token) {
  const std::string type = project_base::load_project(*pool, project_id).type;
  const bool film = type == "video";
  // The job id doubles as the billing request id, so job, model request and settlement row share
  // one key. Both ids are parsed before the model is called, so a malformed one fails without a
  // request.
  const Uuid request_id = uuid_or(job_id, "分镜任务编号无效");
  const Uuid project_uuid = uuid_or(project_id, "项目编号无效");

  providers::LlmParams params;
  // Comics keep the default temperature of LlmParams.
  if (film)
    params.temperature = kFilmTemperature;
  params.storyboard = providers::StoryboardIds{request_id, project_uuid};
  auto provider = LlmProviderImpl::for_token(access_token);
  const std::string answer = provider.complete(split_messages(type, script), params, access_token);

  const std::vector<NewShotRow> rows = read_storyboard(film, answer);
  if (rows.empty())
    throw AppError::error(std::string(kSplitFailed));
  // The total is known only now, because the answer decides how many shots there are.
  jobs::with_job(job_id, jobs::update::SetTotal{static_cast<std::int64_t>(rows.size())});

  open_settlement(*pool, request_id);
  // A failed save is held back rather than thrown at once, so that its charge is settled too: the
  // forced reconcile below abandons a row the save left open.
  std::optional<AppError> failure;
  try {
    replace_shots(*pool, storage_dir, project_id, rows, request_id, access_token);
  } catch (const AppError& e) {
    failure = e;
  }
  // Settled before the job ends, so the pages never see a finished split with an open charge.
  if (!reconcile_split_billing(*pool, access_token, request_id, true))
    runtime::spawn([pool, access_token] { recover_storyboard_billing(pool, access_token); });
  // The save's error decides the job's outcome. A failed settlement does not: it is handed to the
  // recovery task and the shots still count as saved.
  if (failure)
    throw *failure;
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace

void run_split(std::string job_id, std::shared_ptr<db::Pool> pool,
               std::filesystem::path storage_dir, std::string project_id, std::string script,
               std::string access_token) {
  jobs::with_job(job_id, jobs::update::MarkRunning{});
  try {
    const std::int64_t count =
        split_and_save(job_id, pool, storage_dir, project_id, script, access_token);
    jobs::with_job(job_id, jobs::update::FinishSplit{count});
  } catch (const AppError& e) {
    jobs::with_job(job_id, jobs::update::MarkFailed{e.message()});
  } catch (const std::exception& e) {
    // A job left running would refuse every later split of the project until the next start.
    log::core().error("分镜任务 {} 意外失败: {}", job_id, e.what());
    jobs::with_job(job_id, jobs::update::MarkFailed{std::string(kSplitFailed)});
  }
}

jobs::BatchStartedOut split_storyboard(const Workspace& workspace, const std::string& project_id,
                                       const std::optional<std::string>& script,
                                       const std::optional<std::string>& token) {
  if (!token || text::is_blank(*token))
    throw AppError("请先登录后使用智能分镜", error_code::invalid_token);

  const std::string stored_script = project_base::load_project(*workspace.pool, project_id).script;
  // A script passed in wins over the stored one even when blank, and is then refused below.
  // stored_script is a named variable because this reference may point to it.
  const std::string& to_split = script ? *script : stored_script;
  if (text::is_blank(to_split))
    throw AppError("请先填写脚本再分镜", error_code::missing_script);
  validate_script_length(to_split);
  project_base::require_project_style(*workspace.pool, project_id);

  // Created after the checks, so a refused request leaves no job behind.
  const auto job = jobs::try_create_split_job(project_id);
  // Everything is captured by copy, the text behind to_split included, because the task can
  // outlive this call and its references.
  runtime::spawn([job_id = job.id, pool = workspace.pool, storage_dir = workspace.storage_dir,
                  project_id, to_split, access_token = *token] {
    run_split(job_id, pool, storage_dir, project_id, to_split, access_token);
  });
  return jobs::started_out(job);
}

}  // namespace kivo::storyboard
