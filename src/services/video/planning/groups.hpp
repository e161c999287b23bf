#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/video_segment.hpp"
#include "services/video/planning/shots.hpp"

namespace kivo::video {

// At most this many consecutive shots of one act make one segment of the film.
constexpr std::size_t kMaxShotsPerGroup = 5;

// One planned group. The plan is never stored: it is made again from the shots on every use.
struct GroupPlan {
  std::vector<std::string> shot_ids;
  std::string prompt;
  std::string prompt_hash;
  // From 0, without gaps, in plan order.
  std::int64_t group_index = 0;

  bool operator==(const GroupPlan&) const = default;
};

// The one group a regenerate run aims at, as the pages last saw it.
struct SegmentTarget {
  std::int64_t group_index = 0;
  std::vector<std::string> shot_ids;
};

// Cuts the shots (in the loaders' order) into groups of at most five shots of one act; acts in
// order of their first shot, shots without an act last. The style changes only prompts and
// hashes, so hashes compare only between plans made with the same style. Pure.
std::vector<GroupPlan> plan_groups(std::span<const ShotWithImage> shots,
                                   std::optional<std::string_view> style);

// The plan that still matches the target's index and shot ids. Throws AppError otherwise.
const GroupPlan& target_plan(std::span<const GroupPlan> plans, const SegmentTarget& target);

// True when the segment row was made for this group: same index and the same shot ids in the
// same order. Its status and hash are the caller's to judge.
bool segment_covers_plan(const db::models::VideoSegment& segment, const GroupPlan& plan);

}  // namespace kivo::video
