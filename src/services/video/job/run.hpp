#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "providers/cloud_video.hpp"
#include "runtime/fifo_semaphore.hpp"
#include "services/video/job/params.hpp"
#include "services/video/job/prepare.hpp"
#include "services/video/job/task_wait.hpp"
#include "services/video/planning/groups.hpp"

namespace kivo::video {

// Everything a video job needs, owned by it: it outlives the command and the session.
struct VideoJobInput {
  std::string job_id;
  std::shared_ptr<db::Pool> pool;
  std::filesystem::path storage_dir;
  std::string project_id;
  std::string ratio;
  VideoGenParams params;
  std::string access_token;
  // Serves every group of the job, so one renewal of the login serves them all.
  std::shared_ptr<VideoCloudImpl> cloud;
  PollTiming timing;
  std::optional<SegmentTarget> target;
};

// Group tasks talking to the service at once, over every job of the process.
constexpr std::size_t kVideoSlots = 10;
runtime::FifoSemaphore& video_slots();

// One group, from its checks to the stored file marked done: the storage key. Throws AppError.
std::string run_group(const VideoJobInput& input, const std::vector<ShotWithImage>& shots,
                      const std::optional<std::string>& narrator_voice, const WorkItem& item);

// The job's task: reports only through the job table.
void run_video_generate(const VideoJobInput& input);

}  // namespace kivo::video
