#pragma once

#include <optional>
#include <string>

#include "runtime/platform.hpp"
#include "state/workspace.hpp"

namespace kivo::replacement {

// export_replacement_video: saves the film assembled under this id, or else the downloaded
// result of this task, into a folder the user picks, named after the project. The saved path,
// none when cancelled. Takes no lock and changes nothing in the clip folder: the file is opened
// and checked against its marker first, so a download finishing meanwhile cannot put its film
// under another task's name.
std::optional<std::string> export_replacement_video(const Workspace& workspace,
                                                    runtime::Platform& platform,
                                                    const std::string& project_id,
                                                    const std::string& draft_id,
                                                    const std::string& task_id);

}  // namespace kivo::replacement
