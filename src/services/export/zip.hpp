#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/export/files.hpp"

namespace kivo::exports {

// The panels' stored files as one ZIP archive in memory, named 01.png, 02.jpg, … in panel order,
// stored without compression. Throws AppError when a panel cannot be read.
std::string build_zip(const std::vector<Panel>& panels, const std::filesystem::path& storage_dir);

// The stem of a comic export's file name: the project name's letters, digits and "-", ".", "_",
// "．"; "comic" when none is left.
std::string safe_name(std::string_view project_name);

}  // namespace kivo::exports
