#pragma once

#include <string>

#include "mirevale-sim/sim_server.hpp"

// The replacement service completes a task with its reference re-timed to 24 fps, exactly the
// seconds asked for × 24 frames, served by GET "/videos/task/{id}/file". Tests can make it go
// wrong.
namespace kivo::sim {

enum class ResultFault {
  short_by_one,   // the result one frame shorter than asked for
  no_picture,     // a result with sound and no picture
  needs_renewal,  // the next download of it answers 401, as for an expired login
  dropped_body,   // the next download of it breaks off half way through the video
  cut_body,       // the next download of it is the first half of the video, announced as whole
};

// Throws std::logic_error for an unknown task, or a dropped or cut body before the task is
// completed.
void queue_result_fault(SimServer& server, const std::string& task_id, ResultFault fault);

}  // namespace kivo::sim
