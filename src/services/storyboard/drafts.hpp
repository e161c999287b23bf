#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kivo::storyboard {

// One comic act: its passage of the script, trimmed.
struct ShotDraft {
  std::string content;

  bool operator==(const ShotDraft&) const = default;
};

// One film shot as read from the model's answer.
struct VideoShotDraft {
  std::string shot_size{};
  std::string camera{};
  std::string visual{};
  std::optional<std::string> scene{};
  std::optional<std::string> mood{};
  std::optional<std::string> audio{};

  bool operator==(const VideoShotDraft&) const = default;
};

// One act of a film with its shots in answer order.
struct ActDraft {
  std::optional<std::string> title;
  std::optional<std::string> scene;
  std::optional<std::string> mood;
  std::vector<VideoShotDraft> shots;

  bool operator==(const ActDraft&) const = default;
};

}  // namespace kivo::storyboard
