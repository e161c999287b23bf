#pragma once

#include <filesystem>
#include <string>

namespace kivo::media {

// The first frame of a video as JPEG bytes. Throws AppError when there is no FFmpeg, it cannot
// be started, or it fails or writes nothing.
std::string extract_first_frame(const std::filesystem::path& video);

}  // namespace kivo::media
