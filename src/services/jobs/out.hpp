#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/jobs/model.hpp"
#include "support/json.hpp"

namespace kivo::jobs {

// A job as the pages poll it.
struct JobOut {
  std::string id;
  std::string type;
  std::string status;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::map<std::string, JobResult> results;
  std::optional<std::string> error;
  std::string created_at;
  std::optional<std::int64_t> group_index;
  std::vector<std::string> target_shot_ids;

  // "error" is always present; "group_index" and "target_shot_ids" only when there is one.
  ojson to_json() const;
};

// The reply of every command that starts a job.
struct BatchStartedOut {
  std::string id;
  std::string type;
  std::string status;
  std::int64_t total = 0;
  std::string project_id;
  std::optional<std::int64_t> group_index;

  ojson to_json() const;
};

JobOut to_out(const Job& job);
BatchStartedOut started_out(const Job& job);

}  // namespace kivo::jobs
