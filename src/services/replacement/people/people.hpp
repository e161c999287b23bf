#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/platform.hpp"
#include "services/replacement/draft/draft.hpp"
#include "state/workspace.hpp"

// Choosing the people of a replacement project: photos from disk or saved characters become
// person photos in the clip folder. The draft is read, never written.
namespace kivo::replacement {

// The local path of a chosen entry: an absolute path as it is, a file URL without a host (or
// with "localhost") as its path. None for anything else.
std::optional<std::filesystem::path> chosen_file_path(const std::filesystem::path& entry);

// select_replacement_people: the new people in the order chosen, [] when the dialog is closed.
// With character ids the characters' primary sheets are used and no dialog opens.
std::vector<ReplacementPerson> select_replacement_people(
    const Workspace& workspace, runtime::Platform& platform, const std::string& project_id,
    const std::optional<std::vector<std::string>>& character_ids);

}  // namespace kivo::replacement
