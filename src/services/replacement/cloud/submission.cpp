/*
 * Submits a confirmed replacement job to the cloud, for a whole clip or one segment of a batch. It
 * checks the caller's terms against the stored draft, makes sure the preview and selection are
 * still usable, prepares the reference video and image URLs, and sends the request. The checks run
 * before the costly encoding and uploading. Two locks cover the work on shared files and uploads;
 * PERSON_UPLOADS is released before the final send.
 */
#include "services/replacement/cloud/submission.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "services/replacement/cloud/reference_clips.hpp"
#include "services/replacement/cloud/role_cues.hpp"
#include "services/replacement/cloud/uploads.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/draft/json.hpp"
#include "services/replacement/draft/records.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/model/selection.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxReferenceBytes = 16 * 1024 * 1024;

AppError reference_size_refused() {
  return AppError::error("灰度参考视频过大或为空，请重新生成灰度预览");
}

// The terms the request id names, and the segment they belong to (none for a whole clip).
struct Terms {
  // Both pointers refer into the ProjectDraft that was searched, so the draft must outlive them.
  const Submission* terms = nullptr;
  const ReplacementSegment* segment = nullptr;
};

Terms find_terms(const ProjectDraft& draft, const Uuid& request_id) {
  // Batch segments are matched by id, but the fallback returns the draft's single submission
  // whatever its id. The caller must therefore compare the id itself.
  if (draft.batch) {
    for (const ReplacementSegment& segment : draft.batch->segments) {
      if (segment.request && segment.request->id == request_id)
        return {&*segment.request, &segment};
    }
  }
  return {draft.submission ? &*draft.submission : nullptr, nullptr};
}

// A missing or unreadable file, or one that does not parse, gives no positions.
std::vector<TrackedPosition> tracked_positions(const fs::path& folder) {
  // Losing the positions does not stop a submission, because role_cues_in then falls back to the
  // mark's own box.
  const auto text = files::read_file(folder / kTrackPositionsFile);
  if (!text)
    return {};
  try {
    return tracked_positions_from_json(parse_document(*text));
  } catch (const UnreadableRecord&) {
    return {};
  }
}

std::optional<std::uintmax_t> size_of(const fs::path& file, std::error_code& cause) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // errno is saved at once, before another call can change it.
    cause = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  return static_cast<std::uintmax_t>(info.st_size);
}

// The depth reference of the whole clip must be there and, when it is sent whole, small enough.
void check_depth(const fs::path& folder, bool whole_clip) {
  std::error_code ignored;
  const auto size = size_of(folder / kDepthFile, ignored);
  if (!size)
    throw AppError::error("请先生成灰度参考视频");
  // An empty file is refused in both cases. The upper limit is skipped for a segment because its
  // cut is measured on its own in read_reference.
  if (*size == 0 || (whole_clip && *size > kMaxReferenceBytes))
    throw reference_size_refused();
}

std::string read_reference(const fs::path& reference) {
  std::error_code cause;
  const auto size = size_of(reference, cause);
  if (!size)
    throw io_error(cause);
  // Checked before reading so that an oversized file is never loaded into memory. The same limits
  // are applied to the bytes below, as the file may change between the two calls.
  if (*size == 0 || *size > kMaxReferenceBytes)
    throw reference_size_refused();
  auto bytes = files::read_file(reference);
  if (!bytes)
    throw io_error(bytes.error());
  if (bytes->empty() || bytes->size() > kMaxReferenceBytes)
    throw reference_size_refused();
  return std::move(*bytes);
}

}  // namespace

Started submit_replacement_video(const Workspace& workspace, const SubmitArguments& arguments) {
  // These need nothing but the arguments, so a bad call fails without waiting for a lock.
  if (arguments.duration < kMinSegmentSeconds || arguments.duration > kMaxSegmentSeconds ||
      arguments.expected_price == 0)
    throw AppError::error("请确认成片时长与积分");
  const Uuid request_id = parse_uuid(arguments.request_id);

  // PERSON_UPLOADS is taken before FILES. Code that holds both must keep this order, or two
  // callers can wait on each other forever. The optionals allow a lock to be released before the
  // function ends.
  std::optional<runtime::FifoMutex::Guard> uploads(PERSON_UPLOADS().acquire());
  std::optional<runtime::FifoMutex::Guard> files(FILES().acquire());
  const std::optional<ProjectDraft> draft =
      decode_draft(load_draft_json(*workspace.pool, arguments.project_id));
  if (!draft)
    throw AppError::not_found("请先导入参考视频");
  const Terms found = find_terms(*draft, request_id);
  // Id, duration and price must all match what was stored, so a draft that changed after the user
  // confirmed cannot be submitted on the old terms.
  if (found.terms == nullptr || found.terms->id != request_id ||
      found.terms->duration != arguments.duration || found.terms->price != arguments.expected_price)
    throw AppError::error("成片提交记录已更改，请重新提交");
  const bool whole_clip = found.segment == nullptr;
  if (draft->people.empty() || draft->people.size() > kMaxPeople)
    throw AppError::invalid_image("请选择 1–5 张新人物参考图");
  const fs::path folder = draft_dir(workspace, draft->clip.id);
  if (!draft->depth_version || !has_clean_preview(folder, draft->people.size()))
    throw AppError("灰度预览需要更新，请再次点击生成成片",
                   error_code::replacement_preview_outdated);
  // Must come before role_cues_in, which expects shots that passed these rules.
  validate_selection(draft->clip.clip, draft->shots, draft->people.size());

  const std::uint32_t start = whole_clip ? 0 : found.segment->start;
  const std::uint32_t end = whole_clip ? draft->clip.clip.frames : found.segment->end;
  // The video and image URLs start empty and are filled in once the files are ready.
  ReplacementRequest request{
      request_id, arguments.duration, arguments.expected_price, arguments.token, {},
      {},         std::nullopt};
  if (draft->people.size() >= 2) {
    // With the empty list used for a whole clip, a mark outside its part is placed at its own box
    // centre on the part's nearest frame.
    const auto positions = whole_clip ? std::vector<TrackedPosition>() : tracked_positions(folder);
    request.role_cues = role_cues_text(role_cues_in(draft->shots, start, end, positions));
  }
  check_depth(folder, whole_clip);
  const Clip clip = read_clip(folder);

  fs::path reference;
  fs::path record;
  if (whole_clip) {
    reference = reference_for_mini(folder, clip.frames);
    record = folder / kPersonUploadFile;
  } else {
    const fs::path batch = folder / batch_folder_name(draft->batch->id);
    std::error_code made;
    fs::create_directories(batch, made);
    if (made)
      throw io_error(made);
    // The range is part of the name, so segments of one batch keep separate cuts and a retry finds
    // its own: frames 48 to 190 give reference-48-190-v2.mp4. The batch folder must exist first,
    // since the temporary file is made there.
    reference =
        batch / ("reference-" + std::to_string(start) + "-" + std::to_string(end) + "-v2.mp4");
    segment_reference(folder, reference, clip.frames, start, end);
    // Named by request id, so each request of the batch has its own upload record.
    record = batch / ("upload-" + request_id.hyphenated() + ".json");
  }
  request.video = read_reference(reference);
  request.image_urls = person_image_urls(folder, draft->people, request_id, record, files);
  // Released once the URLs are in hand, so other uploads need not wait for the cloud's answer.
  uploads.reset();
  return send_replacement(std::move(request));
}

}  // namespace kivo::replacement
