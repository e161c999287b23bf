/*
 * Follows one cloud task by polling it. A task from an earlier run is first looked at once to see
 * whether it can be taken up; a submitted one is then polled until it completes, fails or runs out
 * of time. Whether the task is queued decides both how long to sleep and whether the deadline
 * counts.
 */
#include "services/video/job/task_wait.hpp"

#include <algorithm>
#include <optional>

#include "support/error.hpp"
#include "support/settings.hpp"

namespace kivo::video {
namespace {

using namespace std::chrono_literals;

// While queued the service answers quickly once the task starts, so it is asked more often.
constexpr clock::Duration kQueuedFirstWait = 2s;
constexpr clock::Duration kQueuedInterval = 5s;

}  // namespace

// Any AppError from the poll counts as no task, so a failed look does not fail the group by
// itself.
std::optional<Started> take_up_task(VideoCloudImpl& cloud, const std::string& access_token,
                                    const std::string& task_id) {
  try {
    const CloudTaskState state = cloud.poll(access_token, task_id);
    if (state.status == "failed")
      return std::nullopt;
    return Started{task_id, state.status};
  } catch (const AppError&) {
    return std::nullopt;
  }
}

void wait_for_task(VideoCloudImpl& cloud, const std::string& access_token, const Started& started,
                   const PollTiming& timing, const std::function<void(bool queued)>& mark) {
  if (started.status == "completed")
    return;
  const auto now = [] { return settings().clock->steady_now(); };
  bool queued = started.status == "queued";
  // With a first wait of 60s and an interval of 30s, a queued task is first asked after 2s and
  // then every 5s; shorter given timings stay as they are.
  settings().sleeper->sleep_for(queued ? std::min(timing.first_wait, kQueuedFirstWait)
                                       : timing.first_wait);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (!queued)
    deadline = now() + timing.timeout;

  for (;;) {
    std::optional<CloudTaskState> state;
    try {
      state = cloud.poll(access_token, started.id);
    } catch (const AppError& e) {
      // A provider error leaves the state empty, so the loop sleeps and asks again; for a running
      // task the deadline still ends this.
      if (e.code() != error_code::video_provider_error)
        throw;
    }
    if (state) {
      if (state->status == "failed")
        throw AppError::video_provider_error(state->error.value_or("视频生成失败，请稍后重试"));
      if (state->status == "completed")
        return;
      if (state->status == "queued") {
        if (!queued) {
          queued = true;
          mark(true);
        }
      } else if (queued) {
        // Any status other than failed, completed or queued counts as running, and gets the full
        // time-out from this moment.
        queued = false;
        deadline = now() + timing.timeout;
        mark(false);
      }
    }
    // Checked after the state, so a task found completed by a late poll still succeeds.
    if (!queued && deadline && now() >= *deadline)
      throw AppError::video_provider_error("视频生成超时，请稍后重试");
    settings().sleeper->sleep_for(queued ? std::min(timing.interval, kQueuedInterval)
                                         : timing.interval);
  }
}

}  // namespace kivo::video
