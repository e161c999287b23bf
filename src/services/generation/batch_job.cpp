/*
 * Runs image generation for a project's shots as a background job. generate_batch checks the
 * project, creates the job and spawns run_batch_generate, which loads the shots, starts one task
 * per shot and turns the outcomes into job updates. The tasks share one set of permits that limits
 * how many generate at once. A task never throws: failures travel back as values, so one bad shot
 * does not stop the rest.
 */
#include "services/generation/batch_job.hpp"

#include <exception>
#include <variant>
#include <vector>

#include "db/error.hpp"
#include "db/models/shot.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "runtime/fifo_semaphore.hpp"
#include "runtime/memory.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task_group.hpp"
#include "services/generation/shot_generation.hpp"
#include "services/jobs/registry.hpp"
#include "services/project_base/lookup.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace kivo::generation {
namespace {

using db::models::Shot;

// With 12 shots, ten can hold a permit while the other two wait in acquire().
constexpr std::size_t kShotsAtOnce = 10;

struct Generated {
  std::string storage_key;
};
// Holds the AppError message that is reported against the shot.
struct Refused {
  std::string message;
};
// The shot's task broke off without an answer of its own.
struct BrokeOff {};

struct ShotOutcome {
  std::string shot_id;
  std::variant<Generated, Refused, BrokeOff> result;
};

// Both cases read the full list in index order; the pending filter then drops shots with a
// selected image in memory, keeping that order.
std::vector<Shot> shots_to_generate(const db::Pool& pool, const std::string& project_id,
                                    bool only_pending) {
  std::vector<Shot> shots =
      pool.query<Shot>("SELECT * FROM shots WHERE project_id = ? ORDER BY \"index\"", project_id);
  if (only_pending)
    std::erase_if(shots, [](const Shot& shot) { return shot.selected_image_id.has_value(); });
  return shots;
}

// The outcome starts as BrokeOff and is replaced by success or an AppError, so an unexpected
// exception needs just a log line. The permit lives inside the try block and is given back however
// the attempt ends.
ShotOutcome generate_one(runtime::FifoSemaphore& permits, const db::Pool& pool,
                         const std::filesystem::path& storage_dir, const Shot& shot,
                         const GenParams& options,
                         const std::optional<std::string>& access_token) noexcept {
  ShotOutcome outcome{shot.id, BrokeOff{}};
  try {
    auto permit = permits.acquire();
    outcome.result =
        Generated{generate_for_shot(pool, storage_dir, shot, access_token, options).storage_key};
  } catch (const AppError& e) {
    outcome.result = Refused{e.message()};
  } catch (const std::exception& e) {
    log::core().error("批量生成分镜 {} 意外中断: {}", shot.id, e.what());
  } catch (...) {
    log::core().error("批量生成分镜 {} 意外中断: 非标准异常", shot.id);
  }
  return outcome;
}

jobs::JobUpdate report_of(ShotOutcome outcome) {
  if (auto* generated = std::get_if<Generated>(&outcome.result))
    return jobs::update::ShotOk{std::move(outcome.shot_id), std::move(generated->storage_key)};
  if (auto* refused = std::get_if<Refused>(&outcome.result))
    return jobs::update::ShotFailed{std::move(outcome.shot_id), std::move(refused->message)};
  // No shot id or message goes with this update; the details are in the log.
  return jobs::update::CountFailure{};
}

}  // namespace

// The job must leave this function finished or failed. A failed shot query marks it failed before
// a total is set or a task started.
void run_batch_generate(std::string job_id, std::shared_ptr<db::Pool> pool,
                        std::filesystem::path storage_dir, std::string project_id,
                        BatchParams params, std::optional<std::string> access_token) {
  jobs::with_job(job_id, jobs::update::MarkRunning{});
  std::vector<Shot> shots;
  try {
    shots = shots_to_generate(*pool, project_id, params.only_pending);
  } catch (const db::Error& e) {
    jobs::with_job(job_id, jobs::update::MarkFailed{std::string("查询分镜失败: ") + e.what()});
    return;
  }
  jobs::with_job(job_id, jobs::update::SetTotal{static_cast<std::int64_t>(shots.size())});

  const GenParams options{.seed = params.seed,
                          .reference_strength = params.ref_strength,
                          .aspect_ratio = params.aspect_ratio,
                          .project_style_prompt = params.style_prompt};
  // The permits belong to the job: other batches and single generations are not counted.
  runtime::FifoSemaphore permits{kShotsAtOnce};
  // Declared after permits and options, which the tasks use by reference, so the group is
  // destroyed before them. The shot is captured by copy because the loop variable is gone after
  // its iteration.
  runtime::TaskGroup<ShotOutcome> tasks;
  for (const Shot& shot : shots) {
    tasks.start([&, shot]() noexcept {
      return generate_one(permits, *pool, storage_dir, shot, options, access_token);
    });
  }
  // One next() per started task, so the number of reports matches the total set above, including
  // shots that failed.
  for (std::size_t i = 0; i < shots.size(); ++i)
    jobs::with_job(job_id, report_of(tasks.next()));
  runtime::return_free_memory();
  jobs::with_job(job_id, jobs::update::FinishCounted{});
}

// The style prompt is looked up here and overwrites whatever the caller put in params. This and
// the shot check run before the job is created, so their errors reach the caller and leave no job
// behind.
jobs::BatchStartedOut generate_batch(const Workspace& workspace, const std::string& project_id,
                                     BatchParams params, const std::optional<std::string>& token) {
  params.style_prompt = project_base::require_project_style(*workspace.pool, project_id);
  bool has_shots = false;
  db::or_app_error("查询分镜失败: ", [&] {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare("SELECT 1 FROM shots WHERE project_id = ? LIMIT 1");
    stmt.bind_all(project_id);
    has_shots = stmt.step();
  });

  // The 1 is a provisional total for a project with shots; SetTotal later replaces it with the
  // real count, which may be 0 when no shot is pending.
  const auto job = jobs::create_batch_job(project_id, has_shots ? 1 : 0);
  // The closure owns copies of what it needs, because this function returns while the job is still
  // running and its reference parameters may be gone by then.
  runtime::spawn([job_id = job.id, pool = workspace.pool, storage_dir = workspace.storage_dir,
                  project_id, params = std::move(params), token] {
    run_batch_generate(job_id, pool, storage_dir, project_id, params, token);
  });
  return jobs::started_out(job);
}

}  // namespace kivo::generation
