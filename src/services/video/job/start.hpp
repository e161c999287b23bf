#pragma once

#include <optional>
#include <string>

#include "services/jobs/out.hpp"
#include "services/video/planning/groups.hpp"
#include "state/workspace.hpp"

namespace kivo::video {

// Checks the project, the login and the style, registers a video job and starts it; answers at
// once. Nothing is written and no job exists when it throws AppError. A target limits the job
// to that one group.
jobs::BatchStartedOut generate_videos(const Workspace& workspace, const std::string& project_id,
                                      const std::optional<std::string>& token,
                                      const std::optional<std::string>& refresh_token,
                                      const std::optional<std::string>& model,
                                      const std::optional<std::string>& resolution,
                                      const std::optional<SegmentTarget>& target);

}  // namespace kivo::video
