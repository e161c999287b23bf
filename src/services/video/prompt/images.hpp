#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "services/video/prompt/group.hpp"

namespace kivo::video {

// Product pictures keep more detail than persons, whose sheets go in the shots' smaller box.
constexpr std::uint32_t kProductReferenceSide = 1280;

// One data URL per reference, in the list's order, so that reference k of the prompt is image k.
// Checks every key, then the count, before any file is read. Throws AppError.
std::vector<std::string> encode_reference_images(const std::filesystem::path& storage_dir,
                                                 const GroupReferences& references);

}  // namespace kivo::video
