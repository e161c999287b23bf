/*
 * Passes the request to the platform's file picker and returns the chosen paths unchanged, turning
 * a missing dialog answer into an error for the user while other exceptions pass through.
 */
#include "services/replacement/files/picker.hpp"

#include "support/error.hpp"

namespace kivo::replacement {

std::vector<std::filesystem::path> picked_files(runtime::Platform& platform,
                                                const std::string& title,
                                                const std::vector<runtime::FileFilter>& filters,
                                                bool multiple) {
  try {
    return platform.pick_files(title, filters, multiple);
  } catch (const runtime::NoDialogAnswer&) {
    throw AppError::error("无法打开文件选择器");
  }
}

}  // namespace kivo::replacement
