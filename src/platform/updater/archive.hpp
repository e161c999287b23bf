#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kivo::platform::updater {

// What an update may unpack to. A build of the program with its debug information is 138 MB in
// 30 entries (the program file, install.json and the resource folder); the bounds are over seven
// times the size and three hundred times the entries, room for growth that a hostile archive
// cannot turn into a full disk.
struct UnpackLimits {
  std::uint64_t total_bytes = 1ull << 30;  // every file's bytes added up
  std::uint64_t entries = 10'000;          // files, folders and links
};

// Unpacks a tar archive (gzip-compressed) into `folder`, an empty folder the caller made. Taken
// are folders, regular files and symbolic links whose relative target has no ".." (so neither it
// nor a chain of such links leads out). Anything else refuses the whole archive: an absolute
// path, "." or ".." inside a path, a path through a link, an entry given twice, a hard link,
// device, pipe or socket. Modes are set here: folders 0755, files 0755 when the archive marks
// them executable for anyone, else 0644; owners, times and other bits are not taken over.
// An archive past the limits is refused before the entry that would pass them is written; a
// file's size is taken from its header, so a sparse or lying entry is refused as soon as it is
// read. What was unpacked before a refusal stays for the caller to remove with the folder.
std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& folder,
                                               const UnpackLimits& limits = {});

}  // namespace kivo::platform::updater
