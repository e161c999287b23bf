/*
 * Runs one depth render from start to finish: take the locks, check the request, clear the old
 * outputs, write the selection, run the worker and check what it left. Both locks are held until
 * the function returns or throws, so the check still sees the folder under FILES.
 */
#include "services/replacement/model/render.hpp"

#include <system_error>

#include "services/replacement/draft/store.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/model/render_checks.hpp"
#include "services/replacement/model/selection.hpp"
#include "services/replacement/model/worker.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace kivo::replacement {

namespace fs = std::filesystem;

void remove_depth_outputs(const fs::path& folder) {
  std::error_code ec;
  // Removing a missing file sets no error, so a first render passes. A real failure throws before
  // the other two files are touched.
  fs::remove(folder / kDepthMiniFile, ec);
  if (ec)
    throw io_error(ec);
  fs::remove(folder / kDepthFile, ec);
  fs::remove(folder / kTrackPositionsFile, ec);
}

void prepare_replacement_video(const Workspace& workspace, runtime::Platform& platform,
                               std::string_view clip_id, const std::vector<ShotSelection>& shots,
                               std::uint64_t person_count, std::string_view operation_id) {
  const auto model_job = MODEL_JOB().try_acquire();
  if (!model_job)
    throw AppError::error("正在处理另一个灰度参考视频，请稍后重试");
  const auto files_lock = FILES().acquire();
  const fs::path folder = draft_dir(workspace, clip_id);
  const std::string event =
      std::string(kProgressEventPrefix) + parse_uuid(operation_id).hyphenated();
  const Clip clip = read_clip(folder);
  // Done before anything is removed or written, so a request refused up to this point leaves the
  // earlier render's files as they were.
  validate_selection(clip, shots, person_count);

  remove_depth_outputs(folder);
  if (auto written =
          files::write_file(folder / kSelectionFile, selection_document(shots, person_count));
      !written)
    throw io_error(written.error());
  run_worker(platform, "render", folder, event);
  check_depth_reference(folder / kDepthFile, clip.frames);
}

}  // namespace kivo::replacement
