#pragma once

#include <filesystem>

namespace kivo::replacement {

// Removes what a run that ended at a bad moment left in the feature's folder: import work
// folders, temporary files, the model's half-written files, a download's intermediate files and
// a join's list. Only names the feature itself makes are touched; for a workspace no command is
// using yet.
void remove_work_leftovers(const std::filesystem::path& video_replacement_dir);

}  // namespace kivo::replacement
