#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::projects {

inline constexpr std::size_t kMaxImagePromptScalars = 8000;
inline constexpr std::array<std::string_view, 8> kAspectRatios = {"1:1", "2:3",  "3:2",  "3:4",
                                                                  "4:3", "9:16", "16:9", "21:9"};
inline constexpr std::string_view kDefaultAspectRatio = "1:1";

// The stored type of a new project: "replacement", "video" or "image" when given exactly so,
// "comic" for anything else.
std::string project_type_of(const std::optional<std::string>& requested);

// The stored ratio of a new project: one of kAspectRatios once trimmed, else "1:1".
std::string aspect_ratio_of(const std::optional<std::string>& requested);

// Throws AppError when a new project of this type may not have this name and script.
void check_new_project(std::string_view type, std::string_view name, std::string_view script);

}  // namespace kivo::projects
