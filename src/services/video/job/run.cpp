/*
 * Carries one video job from its first status update to its last. It loads the shots, plans the
 * groups, prepares their rows, then runs one task per group and handles the outcomes one after
 * another as the tasks hand them back. A failed group is counted and the others go on; an
 * exception that leaves the body fails the whole job. The cloud work itself happens in run_group,
 * which each task calls while holding a slot.
 */
#include "services/video/job/run.hpp"

#include <exception>
#include <filesystem>
#include <variant>

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "runtime/memory.hpp"
#include "runtime/task_group.hpp"
#include "services/jobs/registry.hpp"
#include "services/storage/media_store.hpp"
#include "services/video/cover.hpp"
#include "services/video/job/prepare.hpp"
#include "services/video/segments/store.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::video {
namespace {

namespace update = jobs::update;

// The row's error column keeps this much of a failure; the job's results keep all of it.
constexpr std::size_t kStoredErrorChars = 240;

// The result of a group that ended in something other than an AppError: there is no message meant
// for the user, so the group is only counted as failed.
struct Abnormal {};
struct Outcome {
  std::int64_t group_index;
  std::string segment_id;
  std::variant<std::string, AppError, Abnormal> result;
};

// A style in the parameters wins without a query. The inner join gives no row for a project
// without a style, so that case means no style and is not an error.
std::optional<std::string> project_style(const VideoJobInput& input) {
  if (input.params.style)
    return input.params.style;
  return db::or_app_error("查询项目画风失败: ", [&]() -> std::optional<std::string> {
    auto conn = input.pool->acquire();
    auto stmt = conn->prepare(
        "SELECT s.prompt FROM projects p JOIN styles s ON s.id = p.style_id WHERE p.id = ?");
    stmt.bind_all(input.project_id);
    if (!stmt.step())
      return std::nullopt;
    return stmt.row().optional_text_at(0);
  });
}

// Unlike in project_style, a missing project row is an error here; a project whose voice is null
// simply gives none.
std::optional<std::string> narrator_voice(const VideoJobInput& input) {
  return db::or_app_error("读取旁白音色失败: ", [&] {
    auto conn = input.pool->acquire();
    auto stmt = conn->prepare("SELECT narrator_voice_id FROM projects WHERE id = ?");
    stmt.bind_all(input.project_id);
    if (!stmt.step())
      throw AppError::error("读取旁白音色失败: 项目不存在");
    return stmt.row().optional_text_at(0);
  });
}

bool stored_file_exists(const std::filesystem::path& folder, const std::string& key) {
  return storage::is_valid_filename(key) && files::is_existing_file(folder / key);
}

// The previous row is set only in a run for one group, so in a full run a failure goes straight to
// marking the new row failed.
void handle_outcome(const VideoJobInput& input,
                    const std::optional<db::models::VideoSegment>& previous, Outcome outcome) {
  if (std::holds_alternative<Abnormal>(outcome.result)) {
    jobs::with_job(input.job_id, update::CountFailure{});
    return;
  }
  if (const auto* error = std::get_if<AppError>(&outcome.result)) {
    // The old row comes back only while its video is still on disk; otherwise a done row would
    // point at a file that is gone.
    if (previous && previous->status == "done" && previous->storage_key &&
        stored_file_exists(input.storage_dir, *previous->storage_key)) {
      db::or_app_error("恢复原视频失败: ",
                       [&] { restore_segment(*input.pool, *previous, error->message()); });
    } else {
      // A database error while storing the reason must not stop the loop over the other groups, so
      // it is swallowed here.
      try {
        mark_failed(*input.pool, outcome.segment_id,
                    text::take_scalars(error->message(), kStoredErrorChars));
      } catch (const db::Error&) {
        // The job's results still carry the reason.
      }
    }
    jobs::with_job(input.job_id, update::GroupFailed{outcome.group_index, error->message()});
    return;
  }
  const auto& key = std::get<std::string>(outcome.result);
  // The old video is deleted only now that the new one has succeeded. An equal key means the same
  // file, and deleting it would remove the new video.
  if (previous && previous->storage_key && *previous->storage_key != key)
    storage::delete_image(input.storage_dir, *previous->storage_key);
  jobs::with_job(input.job_id, update::GroupOk{outcome.group_index, key});
  if (outcome.group_index == 0)
    ensure_project_cover(input.storage_dir, *input.pool, input.project_id);
}

void run_body(const VideoJobInput& input) {
  const auto shots = load_shots_with_images(*input.pool, input.project_id);
  const auto style = project_style(input);
  const auto plans = plan_groups(shots, style);
  if (plans.empty())
    throw AppError::error("还没有分镜，请先在「脚本分镜」完成智能分镜");
  const auto narrator = narrator_voice(input);

  std::int64_t kept = 0;
  std::vector<WorkItem> items;
  std::optional<db::models::VideoSegment> previous;
  // The plans were made afresh from the current shots, so target_plan throws if the grouping has
  // changed since the job was started.
  if (input.target) {
    auto prepared =
        prepare_single_segment(*input.pool, input.project_id, target_plan(plans, *input.target));
    items.push_back(std::move(prepared.item));
    previous = std::move(prepared.previous);
  } else {
    auto reconciled = reconcile_segments(*input.pool, input.storage_dir, input.project_id, plans);
    kept = reconciled.kept;
    items = std::move(reconciled.items);
  }
  // Kept groups count as done and as part of the total: 3 kept rows and 4 items to generate give a
  // total of 7 with 3 done.
  jobs::with_job(input.job_id,
                 update::SetProgress{kept + static_cast<std::int64_t>(items.size()), kept});

  // Declared after the shots, the narrator and the items, so it is destroyed before them; the
  // tasks hold references to the shots and the narrator.
  runtime::TaskGroup<Outcome> groups;
  for (const auto& item : items) {
    groups.start([&input, &shots, &narrator, item]() noexcept {
      // Starts as Abnormal, so the last two handlers need only log; success or an AppError
      // overwrites it.
      Outcome outcome{item.plan.group_index, item.segment_id, Abnormal{}};
      // Held until the task returns. All groups are started at once, but those beyond the shared
      // slots wait here: with 10 slots free, 14 groups run as 10 and 4 waiting.
      const auto permit = video_slots().acquire();
      try {
        outcome.result = run_group(input, shots, narrator, item);
      } catch (const AppError& e) {
        outcome.result = e;
      } catch (const std::exception& e) {
        log::core().error("视频分组 {} 意外中断: {}", item.plan.group_index, e.what());
      } catch (...) {
        log::core().error("视频分组 {} 意外中断: 非标准异常", item.plan.group_index);
      }
      return outcome;
    });
  }
  // One next() for each started task. Handling outcomes in this loop means that handle_outcome
  // never runs twice at the same time for one job.
  for (std::size_t i = 0; i < items.size(); ++i)
    handle_outcome(input, previous, groups.next());
}

}  // namespace

void run_video_generate(const VideoJobInput& input) {
  jobs::with_job(input.job_id, update::MarkRunning{});
  // Sent once, at the very end. Failed groups leave it as FinishCounted; only an exception out of
  // run_body turns it into MarkFailed.
  jobs::JobUpdate last = update::FinishCounted{};
  try {
    run_body(input);
  } catch (const AppError& e) {
    last = update::MarkFailed{e.message()};
  } catch (const std::exception& e) {
    last = update::MarkFailed{e.what()};
  }
  // Every group's references and videos are freed by now.
  runtime::return_free_memory();
  jobs::with_job(input.job_id, last);
}

}  // namespace kivo::video
