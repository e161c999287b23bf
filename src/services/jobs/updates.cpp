/*
 * Folds one reported update into a job record, with std::visit picking the Apply overload for the
 * alternative held. An alternative without a matching overload does not compile. Some updates
 * overwrite the counters with absolute figures, others raise them by one, and outcomes of single
 * items also land in job.results under a text key.
 */
#include "services/jobs/updates.hpp"

namespace kivo::jobs {
namespace {

struct Apply {
  // Held by reference, so the const overloads still write to the caller's job.
  Job& job;

  void operator()(const update::MarkRunning&) const { job.status = kRunning; }
  void operator()(const update::MarkFailed& u) const {
    job.status = kFailed;
    job.error = u.message;
  }
  void operator()(const update::SetTotal& u) const { job.total = u.total; }
  void operator()(const update::FinishSplit& u) const {
    job.total = u.count;
    job.done = u.count;
    job.status = kDone;
  }
  void operator()(const update::SetProgress& u) const {
    job.total = u.total;
    job.done = u.done;
  }
  void operator()(const update::CountFailure&) const { ++job.failed; }
  void operator()(const update::ShotOk& u) const {
    ++job.done;
    job.results[u.shot_id] = ok(u.storage_key);
  }
  void operator()(const update::ShotFailed& u) const {
    ++job.failed;
    job.results[u.shot_id] = failure(u.message);
  }
  void operator()(const update::GroupOk& u) const {
    ++job.done;
    // Groups share the results table with shots, so the index becomes decimal text: group 3 is
    // stored under "3".
    job.results[std::to_string(u.group_index)] = ok(u.storage_key);
  }
  void operator()(const update::GroupFailed& u) const {
    ++job.failed;
    job.results[std::to_string(u.group_index)] = failure(u.message);
  }
  void operator()(const update::FinishCounted&) const {
    // With total 4, done 0 gives failed and done 1 gives done; a total of 0 gives done.
    job.status = job.total > 0 && job.done == 0 ? kFailed : kDone;
  }
  void operator()(const update::FinishRewrite& u) const {
    if (u.error) {
      job.status = kFailed;
      job.failed = job.total;
      job.error = *u.error;
    } else {
      job.status = kDone;
      job.done = job.total;
    }
  }

  static JobResult ok(const std::string& storage_key) {
    return {std::string(kResultOk), storage_key, std::nullopt};
  }
  static JobResult failure(const std::string& message) {
    return {std::string(kResultError), std::nullopt, message};
  }
};

}  // namespace

void apply_update(Job& job, const JobUpdate& change) {
  std::visit(Apply{job}, change);
}

}  // namespace kivo::jobs
