/*
 * Fetches the videos of finished cloud tasks and turns them into local files, with FILES guarding
 * the clip folders. The single-run path writes the fetched bytes to an intermediate file, reads it
 * through, adds the reference's sound into a working file and hands that to place_result. The
 * segment path looks up the task in the draft, fetches with the lock released, then checks the
 * folder again and lets encode_result_segment write the piece. Both paths return early when their
 * output already exists, so repeating a command does not fetch again.
 */
#include "services/replacement/results/results.hpp"

#include <sys/stat.h>

#include "providers/cloud_video.hpp"
#include "services/media/ffmpeg.hpp"
#include "services/media/probe.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/ffmpeg/frame_time.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "services/replacement/results/marker.hpp"
#include "services/replacement/results/segment.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSoundTimeout = 120s;
constexpr auto kCheckTimeout = 20s;

std::string fetch(const CloudLogin& login, const Uuid& task_id) {
  video::VideoCloudImpl cloud(login.refresh_token);
  return cloud.fetch_file(login.token, task_id.hyphenated());
}

// The fetched video's picture with the reference's first sound track, lengthened with silence so
// the picture decides the length; held or cut to `frames` when given.
media::Command sound_command(const fs::path& folder, std::optional<std::uint32_t> frames) {
  // Input 0 is the fetched video and input 1 the reference; the stream maps depend on that order.
  // The question mark makes the sound optional, so a reference without a sound track still gives a
  // film.
  media::Command command = media::local_video_command();
  command.args({"-loglevel", "error", "-y"})
      .input(folder / kCloudResultFile)
      .input(folder / kSourceFile)
      .args({"-map", "0:V:0", "-map", "1:a:0?", "-map_metadata", "-1", "-map_chapters", "-1",
             "-c:a", "aac", "-af", "apad", "-movflags", "+faststart"});
  // An exact length needs an encode. With 120 frames wanted, a video of 100 is padded by 120 held
  // frames to 220 and then trimmed to 120, while one of 130 is simply cut after 120. The -t limit
  // ends the sound, which apad would otherwise lengthen without end.
  if (frames) {
    const std::string count = std::to_string(*frames);
    command.arg("-vf")
        .arg("setpts=PTS-STARTPTS,fps=" + std::to_string(kFramesPerSecond) +
             ",tpad=stop_mode=clone:stop=" + count + ",trim=end_frame=" + count)
        .args({"-c:v", "libx264", "-preset", "fast", "-crf", "16", "-pix_fmt", "yuv420p",
               "-threads", "4", "-t"})
        .arg(seconds_of_frames(*frames));
  } else {
    // Without a target length no picture filter is needed, so the stream is copied; -shortest
    // stops the endless silence where the picture ends.
    command.args({"-shortest", "-c:v", "copy"});
  }
  command.arg((folder / kResultWorkingFile).string());
  return command;
}

// The download's intermediate files go once the fetch has succeeded, whatever follows.
struct IntermediateFiles {
  fs::path folder;
  ~IntermediateFiles() {
    // Errors are dropped, since a destructor must not throw and a missing file is normal: after a
    // successful place_result the working file has already been moved away.
    std::error_code ignored;
    fs::remove(folder / kCloudResultFile, ignored);
    fs::remove(folder / kResultWorkingFile, ignored);
  }
};

// Whether the file (links followed) holds anything.
bool has_content(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && info.st_size > 0;
}

bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

}  // namespace

void download_replacement_video(const Workspace& workspace, const std::string& draft_id,
                                const std::string& task_id, bool match_source_duration,
                                const CloudLogin& login) {
  // Both ids are parsed before any path is built from them, so a malformed one fails before the
  // folder is touched.
  const Uuid task = parse_uuid(task_id);
  const auto files = FILES().acquire();
  const fs::path folder = clip_folder(workspace, parse_uuid(draft_id));
  // Both conditions are needed: a marker may stand without its file, and a file may hold the
  // result of another task.
  if (files::is_existing_file(folder / kResultFile) && marks_task(folder, task))
    return;
  if (!files::is_existing_file(folder / kSourceFile))
    throw AppError::error("本地参考视频已丢失，无法恢复原视频音轨");
  std::optional<std::uint32_t> frames;
  // Read before the fetch, so a clip that cannot be read fails without a download.
  if (match_source_duration)
    frames = read_clip(folder).frames;

  const std::string bytes = fetch(login, task);
  // Declared after the lock guard and so destroyed before it: the clean-up still runs under FILES.
  const IntermediateFiles intermediate{folder};
  if (auto written = files::write_file(folder / kCloudResultFile, bytes); !written)
    throw io_error(written.error());
  // A body of the announced length may still be cut short; a stream copy would keep what is left.
  if (!media::read_through(media::local_video_command().program(), folder / kCloudResultFile,
                           kCheckTimeout))
    throw AppError::error("下载的换人视频已损坏，请重试下载");
  const RunOutcome outcome = ffmpeg_output(sound_command(folder, frames), kSoundTimeout);
  if (outcome.exit_code != 0)
    throw AppError::error("无法合成原视频音轨，请重试下载");
  // An export never pairs the new film with the old task.
  if (auto placed = place_result(folder, folder / kResultWorkingFile, task); !placed)
    throw io_error(placed.error());
}

void cache_replacement_segment(const Workspace& workspace, const std::string& project_id,
                               const std::string& batch_id, std::uint64_t index,
                               const CloudLogin& login) {
  // Kept in an optional so that the guard can be dropped for the fetch and taken anew afterwards.
  std::optional<runtime::FifoMutex::Guard> files(FILES().acquire());
  const std::optional<ProjectDraft> draft =
      decode_draft(load_draft_json(*workspace.pool, project_id));
  if (!draft)
    throw AppError::not_found("当前项目没有这条生成记录");
  // The batch and segment used below come from this one reading of the draft, which is not
  // repeated after the fetch; draft has to outlive them.
  const ReplacementBatch& batch = load_batch(*draft, batch_id);
  if (index >= batch.segments.size())
    throw AppError::not_found("成片素材不存在");
  const ReplacementSegment& segment = batch.segments[index];
  if (!segment.task || segment.task->status != "completed")
    throw AppError::error("成片正在生成");
  const fs::path batch_folder = draft_dir(workspace, draft->clip.id) / batch_folder_name(batch.id);
  std::error_code made;
  // Made before the lock is released, so that a folder missing after the fetch means it was
  // removed meanwhile.
  fs::create_directories(batch_folder, made);
  if (made)
    throw io_error(made);
  const fs::path piece = batch_folder / piece_name(segment.task->id);
  // An empty file does not count as a piece and is made again.
  if (has_content(piece))
    return;
  files.reset();

  const std::string bytes = fetch(login, segment.task->id);

  files.emplace(FILES().acquire());
  // A save may have replaced the batch, or a discard removed the clip, during the fetch.
  if (!is_folder(batch_folder))
    throw AppError::not_found("当前项目没有这条生成记录");
  auto fetched = TemporaryFile::create(batch_folder, ".mp4");
  if (!fetched)
    throw io_error(fetched.error());
  if (auto written = fetched->write_all(bytes); !written)
    throw io_error(written.error());
  // Closed before ffmpeg opens the same file by its path.
  fetched->close();
  // The fetched video holds this segment alone, so it starts at frame 0 whatever the segment's
  // place in the reference: a segment [240, 360) asks for 120 frames from 0.
  encode_result_segment(fetched->path(), piece, draft->clip.clip.width, draft->clip.clip.height, 0,
                        segment.end - segment.start);
}

}  // namespace kivo::replacement
