#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform.hpp"
#include "services/replacement/draft/records.hpp"
#include "state/workspace.hpp"

// The depth reference render: the local model follows the marked figures through the clip and
// leaves depth.mp4, depth-mini.mp4 and track-positions.json in the clip folder.
namespace kivo::replacement {

// The event the render's progress goes out as: the prefix and the operation id.
inline constexpr std::string_view kProgressEventPrefix = "video-replacement-progress-";

// Removes what an earlier render left: depth-mini.mp4 (a missing one is fine, any other failure
// throws the file error), then depth.mp4 and track-positions.json whatever happens.
void remove_depth_outputs(const std::filesystem::path& folder);

// prepare_replacement_video: one render at a time in the process, refused at once with
// "正在处理另一个灰度参考视频，请稍后重试" while another runs (even one still waiting for
// FILES); FILES held for the whole render. The worker's progress goes to the pages as
// kProgressEventPrefix + the operation id; selection.json stays whatever the outcome.
void prepare_replacement_video(const Workspace& workspace, runtime::Platform& platform,
                               std::string_view clip_id, const std::vector<ShotSelection>& shots,
                               std::uint64_t person_count, std::string_view operation_id);

}  // namespace kivo::replacement
