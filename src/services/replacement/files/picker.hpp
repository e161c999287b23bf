#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/platform.hpp"

namespace kivo::replacement {

// What the user chose in the system's file picker, empty when they closed it. Throws
// "无法打开文件选择器" when the picker gives no answer at all.
std::vector<std::filesystem::path> picked_files(runtime::Platform& platform,
                                                const std::string& title,
                                                const std::vector<runtime::FileFilter>& filters,
                                                bool multiple);

}  // namespace kivo::replacement
