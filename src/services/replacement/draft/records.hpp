#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace kivo::replacement {

// The analysis of a reference video, frames counted at 24 per second.
struct Clip {
  std::uint32_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> cuts;  // first frame of each of the reference's shots

  bool operator==(const Clip&) const = default;
};

// A clip as the pages and the draft know it. `id` also names the clip folder.
struct ImportedClip {
  std::string id;
  std::string name;
  Clip clip;

  bool operator==(const ImportedClip&) const = default;
};

// One box drawn around a figure on one frame.
struct Mark {
  std::uint32_t frame = 0;
  std::uint64_t person = 1;  // 1-based place in the draft's people
  std::optional<std::uint64_t> track;
  std::optional<bool> automatic;  // kept for the pages, never read here
  std::array<double, 4> box{};    // left, top, right, bottom as fractions of the frame

  // The figure followed: the person when no track is set.
  std::uint64_t track_or_person() const { return track.value_or(person); }
  bool operator==(const Mark&) const = default;
};

// One shot of the clip: from the previous shot's end (0 for the first) up to `end` - 1.
struct ShotSelection {
  std::uint32_t end = 0;
  std::vector<Mark> marks;

  bool operator==(const ShotSelection&) const = default;
};

// Where a followed figure is on one frame, in whole percent of the frame.
struct TrackedPosition {
  std::uint32_t frame = 0;
  std::uint64_t track = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  bool operator==(const TrackedPosition&) const = default;
};

// Readers throw UnreadableRecord. Unknown keys are ignored; every listed key is required
// except a mark's person, track and automatic.
Clip clip_from_json(const json& value);
ImportedClip imported_clip_from_json(const json& value);
ShotSelection shot_from_json(const json& value);
std::vector<ShotSelection> shots_from_json(const json& value);
TrackedPosition tracked_position_from_json(const json& value);
// The worker's track-positions.json: an array of tracked positions.
std::vector<TrackedPosition> tracked_positions_from_json(const json& value);

ojson to_json(const Clip& clip);
ojson to_json(const ImportedClip& clip);
ojson to_json(const Mark& mark);
ojson to_json(const ShotSelection& shot);
ojson to_json(const std::vector<ShotSelection>& shots);

// The one rule set of every marking: shots covering the clip exactly, at most 12 ordered marks
// a shot, boxes inside the frame, people and tracks in range. Throws the AppError of a bad
// marking.
void validate_shots(const Clip& clip, const std::vector<ShotSelection>& shots,
                    std::uint64_t person_count);

}  // namespace kivo::replacement
