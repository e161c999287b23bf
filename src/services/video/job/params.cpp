/*
 * Maps optional request values onto the fixed model, resolution and ratio names, falling back to a
 * default instead of reporting an error. White space around a request is ignored, but otherwise
 * the match is exact, including case.
 */
#include "services/video/job/params.hpp"

#include <algorithm>
#include <array>

#include "support/text.hpp"

namespace kivo::video {
namespace {

// A missing value becomes an empty view, which matches no listed name and so gets the default.
std::string_view trimmed(std::optional<std::string_view> text) {
  return text ? text::trim(*text) : std::string_view();
}

}  // namespace

std::string map_video_model(std::optional<std::string_view> requested) {
  return trimmed(requested) == "mini" ? "mini" : "standard";
}

std::string map_video_resolution(std::string_view model,
                                 std::optional<std::string_view> requested) {
  // The choice depends on the model: "720p" is kept for "mini" but becomes "1080p" for "standard".
  const std::array<std::string_view, 2> allowed =
      model == "mini" ? std::array<std::string_view, 2>{"480p", "720p"}
                      : std::array<std::string_view, 2>{"1080p", "4K"};
  const std::string_view wanted = trimmed(requested);
  return std::string(
      std::find(allowed.begin(), allowed.end(), wanted) != allowed.end() ? wanted : allowed[0]);
}

std::string map_video_ratio(std::optional<std::string_view> requested) {
  constexpr std::array<std::string_view, 6> kRatios = {"1:1", "4:3", "3:4", "16:9", "9:16", "21:9"};
  const std::string_view wanted = trimmed(requested);
  return std::string(std::find(kRatios.begin(), kRatios.end(), wanted) != kRatios.end() ? wanted
                                                                                        : "16:9");
}

}  // namespace kivo::video
