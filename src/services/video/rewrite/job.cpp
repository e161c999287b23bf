/*
 * Runs a rewrite as a background job. rewrite_video_act does the checks that can be answered at
 * once, registers the job and spawns run, which calls rewrite_with and records the outcome.
 * rewrite_with goes from the refusal check through the model's answer and its checks to the write,
 * so nothing is stored before the answer has passed them all.
 */
#include "services/video/rewrite/job.hpp"

#include "db/or_app_error.hpp"
#include "providers/cloud_llm.hpp"
#include "runtime/spawn.hpp"
#include "services/jobs/registry.hpp"
#include "services/video/rewrite/answer.hpp"
#include "services/video/rewrite/apply.hpp"
#include "services/video/rewrite/gate.hpp"
#include "services/video/rewrite/prompt.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::video::rewrite {
namespace {

namespace update = jobs::update;

// The connection is local, so it goes back to the pool before the model is called.
void ensure_still_refused(const db::Pool& pool, const RewriteSnapshot& snapshot) {
  std::optional<db::PooledConnection> conn;
  db::or_app_error(db::message_only("读取最新视频状态失败"), [&] { conn.emplace(pool.acquire()); });
  ensure_latest_moderation_failure(**conn, snapshot.project_id, snapshot.group_index,
                                   snapshot.shot_ids);
}

}  // namespace

void rewrite_with(providers::LlmProvider& provider, std::string_view token, const db::Pool& pool,
                  const std::filesystem::path& storage_dir, const RewriteSnapshot& snapshot) {
  // A regeneration started meanwhile ends the rewrite here.
  ensure_still_refused(pool, snapshot);
  // The act can be edited during this call; apply notices that by comparing it with the snapshot.
  const std::string answer =
      provider.complete(messages(snapshot.shots),
                        {.temperature = kRewriteTemperature,
                         .storyboard = std::nullopt,
                         .response_format = providers::ResponseFormat::json_object},
                        token);
  const auto parsed = parse(answer, snapshot.shots.size());
  // Also stops an empty act: with an expected count of 0, parse would accept an empty "shots"
  // array.
  if (parsed.empty() || parsed.size() != snapshot.shots.size())
    throw AppError::llm_provider_error("改写镜头数量不一致，原脚本和角色选择已保留");
  // Must come before apply, which does not look at periods.
  check_periods(snapshot.shots, parsed);
  apply(pool, storage_dir, snapshot, parsed);
}

// Exceptions from the rewrite end here as a finished job. An AppError passes its own message on,
// while other exceptions get a general one, so their internal text does not reach the user.
void run(const std::string& job_id, const RewriteSnapshot& snapshot,
         const std::shared_ptr<db::Pool>& pool, const std::filesystem::path& storage_dir,
         const std::string& token) {
  jobs::with_job(job_id, update::MarkRunning{});
  try {
    cloud_llm::CloudLlmProvider provider;
    rewrite_with(provider, token, *pool, storage_dir, snapshot);
    jobs::with_job(job_id, update::FinishRewrite{});
  } catch (const AppError& e) {
    jobs::with_job(job_id, update::FinishRewrite{e.message()});
  } catch (const std::exception&) {
    // Never left running; the act is untouched, since every write happens in one transaction.
    jobs::with_job(job_id, update::FinishRewrite{"操作失败，请重试"});
  }
}

jobs::BatchStartedOut rewrite_video_act(const Workspace& workspace, const std::string& project_id,
                                        std::int64_t group_index,
                                        const std::vector<std::string>& shot_ids,
                                        const std::optional<std::string>& token) {
  // Past this point the token has a value, which the task's capture below relies on.
  if (!token || text::is_blank(*token))
    throw AppError("请先登录后改写脚本", error_code::unauthorized);
  auto prepared = prepare(*workspace.pool, project_id, group_index, shot_ids);
  std::vector<std::string> act_ids;
  // These are the shots of the whole act, which can be more than the requested shot_ids. They are
  // collected before the snapshot is moved into the task.
  for (const auto& shot : prepared.snapshot.shots)
    act_ids.push_back(shot.id);
  const auto job = jobs::try_create_rewrite_job(project_id, group_index,
                                                std::move(prepared.group_indices), act_ids);
  // The task outlives this call, so it captures its own values and no references to the arguments.
  runtime::spawn([job_id = job.id, snapshot = std::move(prepared.snapshot), pool = workspace.pool,
                  storage_dir = workspace.storage_dir,
                  token = *token] { run(job_id, snapshot, pool, storage_dir, token); });
  return jobs::started_out(job);
}

}  // namespace kivo::video::rewrite
