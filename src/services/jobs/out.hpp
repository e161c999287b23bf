#pragma once

#include "services/jobs/model.hpp"
#include "support/json.hpp"

namespace kivo::jobs {

// A job as the pages poll it.
struct JobOut : Job {
  // "error" is always present; "group_index" and "target_shot_ids" only when there is one.
  ojson to_json() const;
};

// The reply of every command that starts a job: the job's first few keys and its project.
struct BatchStartedOut : Job {
  ojson to_json() const;
};

JobOut to_out(const Job& job);
BatchStartedOut started_out(const Job& job);

}  // namespace kivo::jobs
