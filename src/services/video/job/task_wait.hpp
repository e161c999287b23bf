#pragma once

#include <functional>
#include <optional>
#include <string>

#include "providers/cloud_video.hpp"
#include "support/clock.hpp"

namespace kivo::video {

// How a job waits for its cloud tasks.
struct PollTiming {
  clock::Duration first_wait;
  clock::Duration interval;
  clock::Duration timeout;
};

// The paid task `task_id` as one poll sees it, when the service still has it and it has not
// failed; none otherwise (that look also lets the service pay a failed task back).
std::optional<Started> take_up_task(VideoCloudImpl& cloud, const std::string& access_token,
                                    const std::string& task_id);

// Polls the submitted task until it is completed; a task taken up already completed is not
// polled. The time-out runs only while the task is out of the service's queue, and starts afresh
// each time it leaves the queue. `mark` is told (queued or not) whenever the task enters or
// leaves the queue. Passing service faults are waited out; every other failure throws AppError.
void wait_for_task(VideoCloudImpl& cloud, const std::string& access_token, const Started& started,
                   const PollTiming& timing, const std::function<void(bool queued)>& mark);

}  // namespace kivo::video
