/*
 * Decides whether one existing job stops a new one, and with which message. conflict_message picks
 * the rule by the request's type and tests the existing job's type and groups. It looks at neither
 * project nor status; find_conflict filters on those first. Types without a branch, such as image
 * batches, are never refused, and existing image batches block nothing.
 */
#include "services/jobs/conflicts.hpp"

#include <algorithm>
#include <string>

namespace kivo::jobs {
namespace {

bool contains(const std::vector<std::int64_t>& groups, std::int64_t group) {
  return std::ranges::find(groups, group) != groups.end();
}

bool split_conflicts(const Job& existing) {
  return existing.type == kSplit;
}

bool split_blocked_by_edit(const Job& existing) {
  return existing.type == kVideoRewrite || existing.type == kShotReorder;
}

// A job without a group_index covers the whole project, so it clashes with every other video job.
// Single groups clash only when equal: 3 against 3 is refused, 3 against 4 may run.
bool video_conflicts(const Job& request, const Job& existing) {
  if (existing.type == kVideoGenerate)
    return !request.group_index || !existing.group_index ||
           *request.group_index == *existing.group_index;
  if (existing.type == kVideoRewrite)
    return !request.group_index || contains(existing.group_indices, *request.group_index);
  return existing.type == kShotReorder;
}

// A batch video job has finished a group once its results hold an entry for it, either way.
bool batch_still_owes_a_group(const Job& request, const Job& batch) {
  // Results are keyed by decimal text, hence to_string. A rewrite of groups 2 and 3 is refused
  // while the batch has only "2", and allowed once "3" is there.
  return std::ranges::any_of(request.group_indices, [&](std::int64_t group) {
    return !batch.results.contains(std::to_string(group));
  });
}

// An existing video job with a group_index blocks only a rewrite that touches that group; one
// without is a batch, judged by what it has yet to finish.
bool rewrite_conflicts(const Job& request, const Job& existing) {
  if (existing.type == kVideoGenerate) {
    if (existing.group_index)
      return contains(request.group_indices, *existing.group_index);
    return batch_still_owes_a_group(request, existing);
  }
  return existing.type == kSplit || existing.type == kVideoRewrite || existing.type == kShotReorder;
}

bool shot_reorder_conflicts(const Job& existing) {
  return existing.type == kSplit || existing.type == kVideoGenerate ||
         existing.type == kVideoRewrite || existing.type == kShotReorder;
}

}  // namespace

std::optional<std::string_view> conflict_message(const Job& request, const Job& existing) {
  if (request.type == kSplit) {
    if (split_blocked_by_edit(existing))
      return kSplitBlockedByEditMessage;
    if (split_conflicts(existing))
      return kSplitBusyMessage;
  } else if (request.type == kVideoGenerate) {
    if (video_conflicts(request, existing))
      return kVideoBusyMessage;
  } else if (request.type == kVideoRewrite) {
    if (rewrite_conflicts(request, existing))
      return kRewriteBusyMessage;
  } else if (request.type == kShotReorder) {
    if (shot_reorder_conflicts(existing))
      return kShotReorderBusyMessage;
  }
  return std::nullopt;
}

}  // namespace kivo::jobs
