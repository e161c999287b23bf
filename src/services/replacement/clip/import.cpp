/*
 * Brings a video the user picks into the workspace as a clip folder. After the picker answers, the
 * import takes the FILES lock and fills a private work folder in a fixed order: file check, link,
 * duration probe, normalized video, worker analysis, cover and finally the record. Each step reads
 * what an earlier one left there, so the order matters. One rename then puts the folder in its
 * final place. An exception before that point unwinds through WorkFolder, whose destructor clears
 * the partial result.
 */
#include "services/replacement/clip/import.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "runtime/spawn.hpp"
#include "services/replacement/clip/frames.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/ffmpeg/log.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/files/picker.hpp"
#include "services/replacement/model/worker.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 20s;
// Inclusive: a probe of exactly 5.0 passes, 4.99 is refused.
constexpr double kMinDurationSeconds = 5.0;
// FFmpeg is pointed at the picked file through this link in the work folder, so the file's own
// name, which FFmpeg prints, can never look like one of FFmpeg's lines.
constexpr std::string_view kPickedLink = "picked-video";

// Reads errno, so it must run straight after the failed call, before another library call can
// overwrite the value.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The import work folder, removed with everything in it unless it was moved into place.
class WorkFolder {
 public:
  explicit WorkFolder(const fs::path& video_replacement_dir) {
    // mkdtemp writes the random name over the six X's in this buffer, so pattern holds the real
    // path afterwards. The parent folder must already exist.
    std::string pattern = (video_replacement_dir / "import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw io_error(last_error());
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing while another exception is
  // unwinding.
  ~WorkFolder() {
    std::error_code ignored;
    if (!kept_)
      fs::remove_all(path_, ignored);
  }
  // A copy would be a second owner and would delete the folder while the first still uses it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

void check_picked_file(const fs::path& picked) {
  struct FileFacts {
    bool read = false;
    bool regular = false;
    std::uintmax_t size = 0;
  };
  // The stat runs through spawn_blocking and get() waits for it, so capturing picked by reference
  // is valid. stat follows symbolic links, so a link to a regular file counts as regular.
  const FileFacts facts =
      runtime::spawn_blocking([&picked] {
        struct stat info {};
        if (::stat(picked.c_str(), &info) != 0)
          return FileFacts{};
        return FileFacts{true, S_ISREG(info.st_mode), static_cast<std::uintmax_t>(info.st_size)};
      }).get();
  if (!facts.read)
    throw AppError::error("无法读取所选视频");
  // The limit itself is allowed: 209,715,200 bytes pass, one more is refused. Folders and devices
  // get the same message.
  if (!facts.regular || facts.size > kMaxReferenceBytes)
    throw AppError::error("请选择不超过 200 MB 的 MP4 或 MOV 视频");
}

double probe_duration(const fs::path& input) {
  // FFmpeg exits with an error when it is given no output file, even after printing the input's
  // details. The exit code is therefore not looked at; only the duration found in stderr decides.
  const RunOutcome probe = ffmpeg_output(probe_command(input), kProbeTimeout);
  const auto duration = duration_from_ffmpeg(text::replace_invalid_utf8(probe.stderr_data));
  if (!duration)
    throw AppError::error("无法读取视频时长，请提供有效的 MP4 或 MOV 视频");
  if (*duration < kMinDurationSeconds)
    throw AppError::error("参考视频时长至少为 5 秒");
  return *duration;
}

void add_cover(const fs::path& folder) {
  try {
    // Frame 0 comes from the normalized video, so normalize must have run. A failed write is
    // dropped just like a failed picture.
    const std::string jpeg = frame_jpeg(folder / kSourceFile, 0);
    (void)files::write_file(folder / kCoverFile, jpeg);
  } catch (const AppError&) {
    // The clip works without a cover; the project list then shows none.
  }
}

// Everything the work folder receives before its record: the working form, the analysis, the
// cover. The answer still lacks the id.
ImportedClip import_into(const WorkFolder& work, const fs::path& picked,
                         runtime::Platform& platform) {
  check_picked_file(picked);
  // Both FFmpeg runs open the video through this link. A relative target would be resolved against
  // the work folder, which is why pick_file insists on an absolute path.
  const fs::path link = work.path() / kPickedLink;
  std::error_code ec;
  fs::create_symlink(picked, link, ec);
  if (ec)
    throw io_error(ec);
  const double duration = probe_duration(link);
  normalize(link, work.path() / kSourceFile, duration);
  // The link must not travel into the clip folder, nor lie in the worker's way.
  fs::remove(link, ec);
  if (ec)
    throw io_error(ec);

  run_worker(platform, "analyze", work.path(), std::nullopt);
  add_cover(work.path());
  // The display name comes from the picked path, since the link has a fixed name. read_clip comes
  // after the worker run on the same folder.
  return {"", text::replace_invalid_utf8(picked.filename().string()), read_clip(work.path())};
}

}  // namespace

std::optional<fs::path> pick_file(runtime::Platform& platform, const std::string& title,
                                  const std::string& filter_name,
                                  const std::vector<std::string>& extensions) {
  const std::vector<fs::path> picked =
      picked_files(platform, title, {runtime::FileFilter{filter_name, extensions}}, false);
  if (picked.empty())
    return std::nullopt;
  if (!picked.front().is_absolute())
    throw AppError::error("请选择本机文件");
  return picked.front();
}

media::Command probe_command(const fs::path& input) {
  media::Command command = media::local_video_command();
  command.input(input);
  return command;
}

media::Command normalize_command(const fs::path& input, const fs::path& output) {
  media::Command command = media::local_video_command();
  // 0:V:0 takes the first video stream that is not an attached picture, and the question mark lets
  // a silent video through. With -xerror a decoding error ends the run with a failure. The scale
  // keeps the displayed shape: 1920×1080 becomes 1280×720, and 1080×1920 becomes 720×1280.
  // Rounding the half height and doubling it gives the even number yuv420p needs, with 2 as the
  // floor for extreme shapes.
  command.args({"-loglevel", "error", "-xerror", "-y", "-threads", "4"})
      .input(input)
      .args({"-map", "0:V:0", "-map", "0:a:0?", "-map_metadata", "-1", "-map_chapters", "-1"})
      .arg("-vf")
      .arg("fps=" + std::to_string(kFramesPerSecond) +
           ",scale='if(gte(dar,1),1280,720)':'if(gte(dar,1),max(2,round(1280/dar/2)*2),"
           "max(2,round(720/dar/2)*2))',setsar=1")
      .args({"-c:v", "libx264", "-preset", "fast", "-crf", "16", "-pix_fmt", "yuv420p", "-threads",
             "4", "-c:a", "aac", "-movflags", "+faststart"})
      .arg(output.string());
  return command;
}

std::optional<std::chrono::milliseconds> normalize_limit(double duration_seconds) {
  // A 5.2 second video gets 2 × 6 + 120 = 132 seconds, passed on as 132000 ms.
  const double seconds = 2 * std::ceil(duration_seconds) + 120;
  const double milliseconds = seconds * 1000;
  // The negated comparison also catches NaN and infinity, for which the cast below would be
  // undefined.
  if (!(milliseconds < static_cast<double>(std::chrono::milliseconds::max().count())))
    return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

void normalize(const fs::path& input, const fs::path& output, double duration_seconds) {
  const RunOutcome outcome =
      ffmpeg_output(normalize_command(input, output), normalize_limit(duration_seconds));
  // An exit code that is absent does not equal 0, so a run ended by a signal goes on to the checks
  // below.
  if (outcome.exit_code == 0)
    return;
  // Only a run that FFmpeg itself ended, for a reason other than the disk, blames the file.
  if (outcome.stderr_data.find("No space left on device") != std::string::npos)
    throw io_error(std::make_error_code(std::errc::no_space_on_device));
  if (!outcome.exit_code)
    throw AppError::error("视频处理已中断，请重试");
  throw AppError::error("视频无法解码，请另存为 MP4 后重试");
}

std::optional<ImportedClip> import_replacement_video(const Workspace& workspace,
                                                     runtime::Platform& platform) {
  const auto picked = pick_file(platform, "选择参考视频", "支持的文件", {"mp4", "mov"});
  if (!picked)
    return std::nullopt;
  // Taken after the picker has closed, so a dialog left open does not block other users of the
  // lock.
  const auto files_lock = FILES().acquire();
  std::error_code ec;
  fs::create_directories(workspace.video_replacement_dir, ec);
  if (ec)
    throw io_error(ec);
  const Uuid clip_id = Uuid::random_v4();
  WorkFolder work(workspace.video_replacement_dir);

  ImportedClip clip = import_into(work, *picked, platform);
  clip.id = clip_id.hyphenated();
  // The record is written after the id is set, because it stores the whole clip, and before the
  // rename, so the folder never appears without it.
  if (auto written = files::write_file(work.path() / kClipFile, dump_json(to_json(clip))); !written)
    throw io_error(written.error());

  const fs::path destination = clip_folder(workspace, clip_id);
  const std::error_code moved = runtime::spawn_blocking([&] {
                                  std::error_code failure;
                                  fs::rename(work.path(), destination, failure);
                                  return failure;
                                }).get();
  if (moved)
    throw io_error(moved);
  // Reached only once the rename has succeeded; any earlier and a failed move would leave the work
  // folder behind.
  work.keep();
  return clip;
}

}  // namespace kivo::replacement
