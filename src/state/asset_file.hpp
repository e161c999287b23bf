#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "runtime/unique_fd.hpp"

namespace kivo::state {

// Opens the regular file `root`/names[0]/…/names[n-1] for reading without following a symbolic
// link anywhere below `root`: every folder on the way must be a real folder and the file a real
// file, so a link planted in the workspace never serves what it points at. `root` itself is
// taken as given. Each name is one plain path component. An empty descriptor on any failure.
runtime::UniqueFd open_file_below(const std::filesystem::path& root,
                                  std::initializer_list<std::string_view> names);

}  // namespace kivo::state
