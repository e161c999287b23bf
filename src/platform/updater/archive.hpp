#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kivo::platform::updater {

// Unpacks a tar archive (gzip-compressed) into `folder`, an empty folder the caller made. Taken
// are folders, regular files and symbolic links whose relative target has no ".." (so neither it
// nor a chain of such links leads out). Anything else refuses the whole archive: an absolute
// path, "." or ".." inside a path, a path through a link, an entry given twice, a hard link,
// device, pipe or socket. Modes are set here: folders 0755, files 0755 when the archive marks
// them executable for anyone, else 0644; owners, times and other bits are not taken over.
// What was unpacked before a refusal stays for the caller to remove with the folder.
std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& folder);

}  // namespace kivo::platform::updater
