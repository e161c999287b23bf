/*
 * Takes one planned group of shots from prompt to stored video segment. It gathers the group's
 * shots, reference images and voices, then resumes a task already paid for or submits a new one,
 * waits for it and downloads the result. The file is saved first, checked on disk and only then
 * recorded as done. Progress goes to the segment row during the wait, and failures leave as
 * exceptions for the caller. The shared semaphore is only handed out here; run_group does not take
 * a slot itself.
 */
#include <algorithm>

#include "services/media/ffmpeg.hpp"
#include "services/media/probe.hpp"
#include "services/storage/media_store.hpp"
#include "services/video/job/run.hpp"
#include "services/video/prompt/group.hpp"
#include "services/video/prompt/images.hpp"
#include "services/video/prompt/limits.hpp"
#include "services/video/prompt/voices.hpp"
#include "services/video/segments/store.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::video {

namespace {

// A body of the announced length may still be cut or not a video at all; such a file must not
// become the group's segment.
void check_downloaded_segment(const std::filesystem::path& file) {
  const std::filesystem::path program = media::ffmpeg_path();
  // Tested first so that a missing program is reported as such and not blamed on the downloaded
  // file.
  if (!files::is_existing_file(program))
    throw AppError::error("视频合成组件缺失，请重新安装应用");
  const auto read = media::read_through(program, file, settings().ffmpeg.probe_limit);
  if (!read || !read->signature)
    throw AppError::video_provider_error("云端返回的视频文件已损坏，请重新生成");
}

}  // namespace

runtime::FifoSemaphore& video_slots() {
  // A function-local static is created once, on first use, and shared by all callers.
  static runtime::FifoSemaphore slots(kVideoSlots);
  return slots;
}

std::string run_group(const VideoJobInput& input, const std::vector<ShotWithImage>& shots,
                      const std::optional<std::string>& narrator_voice, const WorkItem& item) {
  const GroupPlan& plan = item.plan;
  const std::string& segment_id = item.segment_id;
  validate_act_characters(plan.shot_ids, shots);

  std::vector<ShotWithImage> group;
  // Keeps the plan's order rather than the order of shots; an id with no matching shot is skipped.
  for (const auto& id : plan.shot_ids) {
    const auto shot = std::find_if(shots.begin(), shots.end(),
                                   [&](const ShotWithImage& s) { return s.shot_id == id; });
    if (shot != shots.end())
      group.push_back(*shot);
  }
  const GroupReferences references = group_references(group);
  std::vector<VideoVoiceReference> voices;
  if (input.params.generate_audio)
    voices = voice_references(
        group, references,
        narrator_voice ? std::optional<std::string_view>(*narrator_voice) : std::nullopt);

  // A cut prompt would lose which product or voice belongs to which shot.
  if (text::scalar_count(plan.prompt) > kMaxPromptChars) {
    // The limit counts Unicode scalars, not bytes. A prompt over it with neither product nor
    // voices still goes on unchanged.
    const bool has_product = std::any_of(references.begin(), references.end(),
                                         [](const CharacterReference* r) { return r->is_product; });
    if (has_product)
      throw AppError::video_provider_error(
          "本段脚本过长，请缩短镜头描述或台词后再生成，以保留完整的产品与镜头对应关系");
    if (!voices.empty())
      throw AppError::video_provider_error(
          "本段脚本过长，请缩短镜头描述或台词后再生成，以保留完整的说话人和音色分配");
  }

  // Stays empty when there is no paid task or it could not be taken up; only then are the images
  // encoded and a new task submitted.
  std::optional<Started> taken_up;
  if (item.paid_task)
    taken_up = take_up_task(*input.cloud, input.access_token, *item.paid_task);
  const Started started =
      taken_up ? *taken_up
               : input.cloud->submit(
                     input.access_token,
                     {plan.prompt, encode_reference_images(input.storage_dir, references),
                      std::move(voices), input.params.model, input.params.resolution, input.ratio,
                      input.params.duration, input.params.generate_audio, input.project_id});
  // Records the task id before the wait begins, so the row names the running task even if the wait
  // fails.
  seg_mark_processing(*input.pool, segment_id, started.id, started.status == "queued");
  wait_for_task(*input.cloud, input.access_token, started, input.timing, [&](bool queued) {
    seg_mark_processing(*input.pool, segment_id, started.id, queued);
  });

  const std::string bytes = input.cloud->fetch_file(input.access_token, started.id);
  const auto key = storage::try_save_image(input.storage_dir, bytes, "mp4");
  if (!key)
    throw AppError::error("保存视频文件失败: " + key.error().message());
  try {
    check_downloaded_segment(input.storage_dir / *key);
    seg_mark_done(*input.pool, segment_id, *key);
  } catch (const AppError&) {
    // The segment was not marked done with this key, so the file would otherwise stay in storage
    // unused.
    storage::delete_image(input.storage_dir, *key);
    throw;
  }
  return *key;
}

}  // namespace kivo::video
