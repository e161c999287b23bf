/*
 * Checks a request for videos, registers a job for it and hands the work to a background task. The
 * project, the login, the target and the style are all checked before the job is registered, so a
 * refused request leaves no job behind. The requested options are then mapped to values the
 * service takes and moved, with the shared pool, into the input that the task owns.
 */
#include "services/video/job/start.hpp"

#include <memory>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/jobs/registry.hpp"
#include "services/project_base/lookup.hpp"
#include "services/video/job/run.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::video {
namespace {

using namespace std::chrono_literals;

// The service's own pace: a task takes minutes, so it is asked at most every half minute.
const PollTiming kPollTiming{60s, 30s, 1200s};

// The query must have one placeholder, for the project, and give one integer. A COUNT without
// GROUP BY gives exactly one row, even when nothing matches, so the result of step() is not
// needed.
std::int64_t count(const db::Pool& pool, std::string_view sql, const std::string& project_id) {
  return db::or_app_error("查询分镜失败: ", [&] {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(sql);
    stmt.bind_all(project_id);
    stmt.step();
    return stmt.row().int64_at(0);
  });
}

// The job's first total; the job replaces it once it has planned.
std::int64_t first_total(const db::Pool& pool, const std::string& project_id, bool one_group) {
  // Only an estimate, since a long act is cut into several groups: one act of 12 shots counts as 1
  // here but is planned as 3 groups.
  const auto acts = count(pool,
                          "SELECT COUNT(DISTINCT act_index) FROM shots WHERE project_id = ? "
                          "AND act_index IS NOT NULL",
                          project_id);
  if (one_group)
    return 1;
  if (acts > 0)
    return acts;
  const auto shots = count(pool, "SELECT COUNT(*) FROM shots WHERE project_id = ?", project_id);
  // Rounds up to groups of five: 11 shots give 15 / 5 = 3, and no shots give 4 / 5 = 0.
  return (shots + 4) / 5;
}

}  // namespace

jobs::BatchStartedOut generate_videos(const Workspace& workspace, const std::string& project_id,
                                      const std::optional<std::string>& token,
                                      const std::optional<std::string>& refresh_token,
                                      const std::optional<std::string>& model,
                                      const std::optional<std::string>& resolution,
                                      const std::optional<SegmentTarget>& target) {
  const db::Pool& pool = *workspace.pool;
  struct ProjectRow {
    std::string type;
    std::optional<std::string> aspect_ratio;
  };
  const auto project = db::or_app_error("查询项目失败: ", [&]() -> std::optional<ProjectRow> {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT type, aspect_ratio FROM projects WHERE id = ?");
    stmt.bind_all(project_id);
    if (!stmt.step())
      return std::nullopt;
    const auto row = stmt.row();
    // A null type becomes empty text, which the check for "video" below then refuses.
    return ProjectRow{row.optional_text_at(0).value_or(""), row.optional_text_at(1)};
  });
  if (!project)
    throw AppError::not_found("项目不存在");
  if (project->type != "video")
    throw AppError::error("仅视频项目可生成视频，请前往视频工作台使用");
  if (!token || text::trim(*token).empty())
    throw AppError("请先登录后使用视频生成", error_code::invalid_token);
  // Called only for its exception, so that a stale selection is refused before a job exists.
  // Planning without a style is enough, because the target is compared by index and shot ids, not
  // by prompt or hash.
  if (target) {
    const auto shots = load_shots_with_images(pool, project_id);
    target_plan(plan_groups(shots, std::nullopt), *target);
  }
  const std::string style = project_base::require_project_style(pool, project_id);
  const auto total = first_total(pool, project_id, target.has_value());
  const auto job = jobs::try_create_video_job(
      project_id, total, target ? std::optional<std::int64_t>(target->group_index) : std::nullopt);

  VideoGenParams params;
  // The model is mapped first, because the resolutions allowed depend on the mapped model and not
  // on the requested text.
  params.model = map_video_model(model);
  params.resolution = map_video_resolution(params.model, resolution);
  params.style = style;
  // The values are positional and must follow the field order of VideoJobInput. The style is
  // already in the parameters, so project_style finds it there and needs no query.
  VideoJobInput input{job.id,
                      workspace.pool,
                      workspace.storage_dir,
                      project_id,
                      map_video_ratio(project->aspect_ratio),
                      std::move(params),
                      *token,
                      std::make_shared<VideoCloudImpl>(refresh_token),
                      kPollTiming,
                      target};
  // The lambda owns the whole input, including a share of the pool, so the task does not depend on
  // this call's arguments after it returns.
  runtime::spawn([input = std::move(input)] { run_video_generate(input); });
  return jobs::started_out(job);
}

}  // namespace kivo::video
