/*
 * Decides whether a draft may be stored and which status its project shows. The marking is checked
 * before the batch, because the segment plan is worked out from shots that must already be in
 * order and cover the clip. A batch's own numbers are compared with that recomputed plan, segment
 * by segment, and one difference refuses the draft.
 */
#include "services/replacement/draft/rules.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "services/replacement/constants.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

[[noreturn]] void refuse_batch() {
  throw AppError::error("长视频的生成记录无效，请重新导入视频");
}

[[noreturn]] void refuse_terms() {
  throw AppError::error("视频换人项目的成片时长或报价无效");
}

// Stops at the largest value instead of wrapping round to a small one, which would put a segment's
// cap before its start.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Where the segment starting at w must end: the last shot boundary within 360 frames, or
// 360 frames on when no shot ends in that window.
std::uint32_t expected_end(const std::vector<ShotSelection>& shots, std::uint32_t frames,
                           std::uint32_t w) {
  // With shots ending at 200, 350 and 500, the segment from 0 has cap 360 and ends at 350; the
  // next has cap 500 and ends there. A single shot of 800 frames is cut at 360, 720 and 800.
  const std::uint32_t cap = std::min(frames, saturating_add(w, kMaxSegmentFrames));
  std::optional<std::uint32_t> boundary;
  for (const ShotSelection& shot : shots) {
    if (shot.end <= cap)
      boundary = shot.end;
  }
  // The scan starts from the first shot, so the boundary found may lie at or before w; then the
  // cap is used.
  return boundary && *boundary > w ? *boundary : cap;
}

// Looks at whole shots that overlap frames w to e - 1. A mark counts even if its own frame lies
// outside that range, as when a long shot is cut into several segments.
bool marked_between(const std::vector<ShotSelection>& shots, std::uint32_t w, std::uint32_t e) {
  for (const ShotSelection& shot : shots) {
    if (shot.end <= w)
      continue;
    if (!shot.marks.empty())
      return true;
    if (shot.end >= e)
      break;
  }
  return false;
}

void validate_batch(const ProjectDraft& draft, const ReplacementBatch& batch) {
  const std::uint32_t frames = draft.clip.clip.frames;
  // A clip that fits in one segment may not have a batch.
  if (frames <= kMaxSegmentFrames || batch.segments.empty())
    refuse_batch();
  std::uint32_t w = 0;
  std::set<Uuid> request_ids;
  for (const ReplacementSegment& segment : batch.segments) {
    const std::uint32_t e = expected_end(draft.shots, frames, w);
    if (segment.start != w || segment.end <= w || segment.end != e)
      refuse_batch();
    // Rounds up to whole seconds, then applies the minimum: 350 frames at 24 a second give 373 /
    // 24 = 15.
    const std::uint32_t seconds =
        std::max(kMinSegmentSeconds, (e - w + kFramesPerSecond - 1) / kFramesPerSecond);
    const bool marked = marked_between(draft.shots, w, e);
    // A segment has a request exactly when a shot it touches is marked; one without a request may
    // not carry a task either.
    if (marked != segment.request.has_value())
      refuse_batch();
    if (segment.request) {
      const Submission& request = *segment.request;
      // Insert reports false for an id already seen, so no two segments share a request id.
      if (request.price == 0 || request.duration != seconds ||
          !request_ids.insert(request.id).second)
        refuse_batch();
    } else if (segment.task || segment.cached_task) {
      refuse_batch();
    }
    w = e;
  }
  // The segments must reach the clip's end, and at least one must have a request.
  if (w != frames || request_ids.empty())
    refuse_batch();
}

std::string status_of_task(const ProjectTask& task) {
  if (task.status == "completed" || task.status == "failed")
    return task.status;
  // Any status other than the two final ones counts as still running.
  return "generating";
}

}  // namespace

void validate_draft(const ProjectDraft& draft) {
  if (draft.people.size() > kMaxPeople)
    throw AppError::invalid_image("人物参考图最多 5 张");
  validate_shots(draft.clip.clip, draft.shots, draft.people.size());
  if (draft.duration < kMinSegmentSeconds || draft.duration > kMaxSegmentSeconds)
    refuse_terms();
  if (draft.submission) {
    if (draft.submission->duration != draft.duration || draft.submission->price == 0)
      refuse_terms();
    // A single submission and a batch exclude each other.
    if (draft.batch)
      refuse_batch();
    return;
  }
  if (draft.batch)
    validate_batch(draft, *draft.batch);
}

// The order of the checks matters. A batch that is not paused is generating whatever its task
// says; a paused one shows its task's status, or failed without a task. Without a batch, a
// submission outranks a task that is also present.
std::string derived_status(const ProjectDraft& draft) {
  if (draft.batch && !draft.batch->paused)
    return "generating";
  if (!draft.task) {
    if (draft.batch)
      return "failed";
    return draft.submission ? "generating" : "draft";
  }
  if (!draft.batch && draft.submission)
    return "generating";
  return status_of_task(*draft.task);
}

}  // namespace kivo::replacement
