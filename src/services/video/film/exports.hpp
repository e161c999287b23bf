#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "state/workspace.hpp"

namespace kivo::runtime {
class Platform;
}

namespace kivo::video {

// A stored file to save and the name proposed for it.
struct ExportSource {
  std::filesystem::path path;
  std::string suggested_name;
};

// A finished segment of a video project. Throws AppError when it is missing, unfinished or has
// no file.
ExportSource video_segment_export_source(const Workspace& workspace, const std::string& project_id,
                                         const std::string& segment_id);

// The project's latest film. Throws AppError when it has none.
ExportSource film_export_source(const Workspace& workspace, const std::string& project_id);

// Saves into a folder the user picks: the saved file's path, or none when the user cancelled.
std::optional<std::string> export_video_segment(const Workspace& workspace,
                                                runtime::Platform& platform,
                                                const std::string& project_id,
                                                const std::string& segment_id);
std::optional<std::string> export_video_clip(const Workspace& workspace,
                                             runtime::Platform& platform,
                                             const std::string& project_id);

}  // namespace kivo::video
