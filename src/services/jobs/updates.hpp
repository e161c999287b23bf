#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "services/jobs/model.hpp"

namespace kivo::jobs {

// The ways a running task reports on its job.
namespace update {

struct MarkRunning {};
struct MarkFailed {
  std::string message;
};
struct SetTotal {
  std::int64_t total;
};
struct FinishSplit {
  std::int64_t count;
};
struct SetProgress {
  std::int64_t total;
  std::int64_t done;
};
struct CountFailure {};
struct ShotOk {
  std::string shot_id;
  std::string storage_key;
};
struct ShotFailed {
  std::string shot_id;
  std::string message;
};
struct GroupOk {
  std::int64_t group_index;
  std::string storage_key;
};
struct GroupFailed {
  std::int64_t group_index;
  std::string message;
};
// "failed" when there was work and none of it succeeded, otherwise "done".
struct FinishCounted {};
// No error: every target counts as done; an error: every target counts as failed.
struct FinishRewrite {
  std::optional<std::string> error;
};

}  // namespace update

using JobUpdate = std::variant<update::MarkRunning, update::MarkFailed, update::SetTotal,
                               update::FinishSplit, update::SetProgress, update::CountFailure,
                               update::ShotOk, update::ShotFailed, update::GroupOk,
                               update::GroupFailed, update::FinishCounted, update::FinishRewrite>;

// Applies one update to a job in place; the caller holds the table lock and stamps updated_at.
void apply_update(Job& job, const JobUpdate& change);

}  // namespace kivo::jobs
