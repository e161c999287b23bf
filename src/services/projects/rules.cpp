/*
 * Settles the stored type and ratio of a new project and checks its texts. An unknown type or
 * ratio falls back to a default without an error, while an unfit name or script throws.
 */
#include "services/projects/rules.hpp"

#include <algorithm>

#include "services/storyboard/script.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::projects {

std::string project_type_of(const std::optional<std::string>& requested) {
  if (requested && (*requested == "replacement" || *requested == "video" || *requested == "image"))
    return *requested;
  return "comic";
}

std::string aspect_ratio_of(const std::optional<std::string>& requested) {
  if (requested) {
    const std::string_view trimmed = text::trim(*requested);
    // " 16:9 " is stored as "16:9", but "16 : 9" matches nothing and becomes the default.
    if (std::ranges::find(kAspectRatios, trimmed) != kAspectRatios.end())
      return std::string(trimmed);
  }
  return std::string(kDefaultAspectRatio);
}

void check_new_project(std::string_view type, std::string_view name, std::string_view script) {
  // Only image projects need a name; the others are held to the script length alone.
  if (type != "image") {
    storyboard::validate_script_length(script);
    return;
  }
  if (text::is_blank(name))
    throw AppError::error("请填写项目名称");
  if (text::scalar_count(script) > kMaxImagePromptScalars)
    throw AppError::error("生图指令最多支持 8000 字");
}

}  // namespace kivo::projects
