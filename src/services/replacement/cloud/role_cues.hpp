#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/replacement/draft/records.hpp"

// Which person's photo replaces which figure, shot part by shot part, for requests with two or
// more people.
namespace kivo::replacement {

struct RoleTarget {
  std::uint64_t image = 0;  // the mark's person: 1-based place in people and in the image URLs
  std::uint32_t frame = 0;  // counted from the range start
  std::uint32_t x = 0;      // whole percent of the frame
  std::uint32_t y = 0;

  bool operator==(const RoleTarget&) const = default;
};

struct RoleCue {
  std::uint32_t start = 0;          // counted from the range start
  std::uint32_t end = 0;            // exclusive
  std::vector<RoleTarget> targets;  // by track, ascending

  bool operator==(const RoleCue&) const = default;
};

// The cues of the shot parts the range [start, end) touches: per track the mark nearest the part
// (the earliest of equals), placed at its box centre when it lies in the part, else at the
// track's tracked position nearest to it within the part, else at its box centre on the part's
// nearest frame. Shots ascend by end and passed the marking rules; positions ascend by frame.
std::vector<RoleCue> role_cues_in(const std::vector<ShotSelection>& shots, std::uint32_t start,
                                  std::uint32_t end, const std::vector<TrackedPosition>& positions);

// The compact JSON text of the request: [] when there are none.
std::string role_cues_text(const std::vector<RoleCue>& cues);

}  // namespace kivo::replacement
