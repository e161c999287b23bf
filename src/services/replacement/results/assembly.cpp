/*
 * Joins a batch's finished pieces and stretches of the source clip into one film, with sound from
 * the source. assemble_replacement_video holds the FILES lock throughout: plan_entries checks the
 * page's task list against the draft, gather_entries makes missing fillers, and FFmpeg joins the
 * listed files into a temporary file that takes the film's name only once writes_frames accepts
 * the run. Stale files go last, so a failed join deletes no earlier film or piece.
 */
#include "services/replacement/results/assembly.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "services/media/ffmpeg.hpp"
#include "services/replacement/constants.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/ffmpeg/log.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "services/replacement/results/assembly_plan.hpp"
#include "services/replacement/results/segment.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 20s;
// Added to the film's own length for the join timeout, so even a film shorter than a second gets
// two minutes.
constexpr auto kJoinSlack = 120s;

AppError join_failed() {
  return AppError::error("无法合并成片，请重试");
}

// A stretch of the film before its file is known to be there; a filler is made on first need.
struct PlannedEntry {
  JoinEntry entry;
  bool filler = false;
};

// The stretches the page's task list asks for, checked against the draft before any file is
// made. Task ids are read as UUIDs, so the names they give are always canonical.
std::vector<PlannedEntry> plan_entries(const ReplacementBatch& batch,
                                       const std::vector<std::optional<std::string>>& tasks) {
  const bool any_task =
      std::ranges::any_of(tasks, [](const auto& task) { return task.has_value(); });
  if (tasks.size() != batch.segments.size() || !any_task)
    throw AppError::error("尚无可用的换人成片");
  std::vector<PlannedEntry> planned;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const ReplacementSegment& segment = batch.segments[i];
    // A segment without a request is filled from the source clip, whatever task id the page sent
    // for it.
    if (!segment.request) {
      planned.push_back({{filler_name(segment.start), segment.start, segment.end}, true});
      continue;
    }
    // A requested segment with no task is left out and the film gets shorter: with stretches 0–48,
    // 48–96 and 96–144 and no task for the middle one, 96 frames remain.
    if (!tasks[i])
      continue;
    const Uuid task = parse_uuid(*tasks[i]);
    // An empty cached_task differs from any id too, so a segment with no cached piece is refused
    // as well as one whose piece has changed.
    if (segment.cached_task != task)
      throw AppError::error("成片素材已更新，请重试");
    planned.push_back({{piece_name(task), segment.start, segment.end}, false});
  }
  return planned;
}

// An empty file counts as absent, so a filler left at zero bytes is encoded again.
bool has_content(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && info.st_size > 0;
}

// Fillers made where missing; every entry's file must then be there.
std::vector<JoinEntry> gather_entries(const std::vector<PlannedEntry>& planned,
                                      const fs::path& folder, const fs::path& batch_folder,
                                      const ImportedClip& clip) {
  std::vector<JoinEntry> entries;
  for (const PlannedEntry& plan : planned) {
    const fs::path file = batch_folder / plan.entry.name;
    // The last argument is a length, and end is exclusive: start 48 and end 120 ask for 72 frames.
    if (plan.filler && !has_content(file))
      encode_result_segment(folder / kSourceFile, file, clip.clip.width, clip.clip.height,
                            plan.entry.start, plan.entry.end - plan.entry.start);
    if (!files::is_existing_file(file))
      throw AppError::error("成片素材未下载完成，请重试");
    entries.push_back(plan.entry);
  }
  return entries;
}

bool reference_has_sound(const fs::path& source) {
  // FFmpeg given an input and no output lists the streams on stderr and exits with an error, so
  // the text is read and the exit status is not looked at.
  media::Command probe = media::local_video_command();
  probe.input(source);
  const RunOutcome outcome = ffmpeg_output(probe, kProbeTimeout);
  return reports_audio_stream(text::replace_invalid_utf8(outcome.stderr_data));
}

media::Command join_command(const fs::path& folder, const fs::path& batch_folder,
                            const std::vector<JoinEntry>& entries, const fs::path& output) {
  // Input 0 is the join list and input 1 the source clip, the numbers the maps refer to. -y is
  // needed because the temporary output file already exists.
  media::Command command = media::local_video_command();
  command.args({"-loglevel", "error", "-xerror", "-y"})
      .concat_input(batch_folder / kJoinListFile)
      .input(folder / kSourceFile)
      .args({"-map", "0:V:0"});
  const std::vector<FrameRun> runs = runs_of(entries);
  // With one run the "?" makes the source's audio optional, so no probe is needed. A filter graph
  // has no such mark for its inputs, so several runs probe first, and a silent source gets no
  // audio map at all.
  if (runs.size() == 1) {
    command.args({"-map", "1:a:0?", "-af"}).arg(run_sound_filter(runs.front()));
  } else if (reference_has_sound(folder / kSourceFile)) {
    command.arg("-filter_complex").arg(sound_graph(runs)).args({"-map", "[audio]"});
  }
  // The picture is copied and not encoded again, while the sound has passed a filter and must be
  // encoded. +faststart moves the index to the front of the file.
  command
      .args({"-map_metadata", "-1", "-map_chapters", "-1", "-c:v", "copy", "-c:a", "aac",
             "-movie_timescale", "24000", "-movflags", "+faststart"})
      .arg(output.string());
  return command;
}

// The UUID a file name "{prefix}{id}{suffix}" carries, any written form.
std::optional<Uuid> id_in_name(std::string_view name, std::string_view prefix,
                               std::string_view suffix) {
  // The length test demands at least one character between prefix and suffix, and keeps the two
  // from overlapping in a short name.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return std::nullopt;
  return Uuid::parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// Removes the files of the folder whose name carries an id that is not kept; failures pass.
template <class Keep>
void remove_unnamed(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                    Keep keep) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name))
      continue;
    const auto id = id_in_name(name, prefix, suffix);
    if (id && !keep(*id)) {
      // A separate error code, because a failed removal stored in ec would end the walk.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Films the draft no longer names, and pieces no segment names, are gone after a join.
void remove_stale(const fs::path& folder, const fs::path& batch_folder, const Uuid& result,
                  const ProjectDraft& draft, const ReplacementBatch& batch) {
  remove_unnamed(folder, "result-", ".mp4", [&](const Uuid& id) {
    return id == result || (draft.task && draft.task->id == id);
  });
  remove_unnamed(batch_folder, "part-", "-v2.mp4", [&](const Uuid& id) {
    return std::ranges::any_of(batch.segments, [&](const ReplacementSegment& segment) {
      return segment.cached_task == id || (segment.task && segment.task->id == id);
    });
  });
}

}  // namespace

std::uint32_t assemble_replacement_video(const Workspace& workspace,
                                         const AssemblyRequest& request) {
  const auto files = FILES().acquire();
  const std::optional<ProjectDraft> draft =
      decode_draft(load_draft_json(*workspace.pool, request.project_id));
  if (!draft)
    throw AppError::not_found("当前项目没有这条生成记录");
  const ReplacementBatch& batch = load_batch(*draft, request.batch_id);
  const fs::path folder = draft_dir(workspace, draft->clip.id);
  const Uuid result = parse_uuid(request.result_id);
  const std::vector<PlannedEntry> planned = plan_entries(batch, request.tasks);
  const fs::path batch_folder = folder / batch_folder_name(batch.id);
  const std::vector<JoinEntry> entries = gather_entries(planned, folder, batch_folder, draft->clip);

  // The suffix matters because join_command names no container format, so FFmpeg picks it from the
  // output name.
  auto film = TemporaryFile::create(folder, ".mp4");
  if (!film)
    throw io_error(film.error());
  film->close();
  std::uint64_t total = 0;
  for (const JoinEntry& entry : entries)
    total += entry.end - entry.start;
  if (!files::write_file(batch_folder / kJoinListFile, join_result_segments(entries)))
    throw join_failed();
  const auto timeout = std::chrono::seconds(total / kFramesPerSecond) + kJoinSlack;
  if (!writes_frames(join_command(folder, batch_folder, entries, film->path()), timeout, total))
    throw join_failed();
  if (auto moved = film->replace(folder / film_name(result)); !moved)
    throw io_error(moved.error());
  remove_stale(folder, batch_folder, result, *draft, batch);
  return static_cast<std::uint32_t>(total);
}

}  // namespace kivo::replacement
