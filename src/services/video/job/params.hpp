#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::video {

// The parameters of every request of one video job.
struct VideoGenParams {
  std::string model = "standard";
  std::string resolution = "720p";
  std::optional<std::string> style;
  std::uint64_t duration = 15;
  bool generate_audio = true;
};

// "mini" when the trimmed text is exactly that, else "standard".
std::string map_video_model(std::optional<std::string_view> requested);
// The trimmed request when the model allows it, else the model's default.
std::string map_video_resolution(std::string_view model, std::optional<std::string_view> requested);
// One of the six ratios the service takes, "16:9" for anything else.
std::string map_video_ratio(std::optional<std::string_view> requested);

}  // namespace kivo::video
