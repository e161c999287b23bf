/*
 * Works out, for a range of frames, which person's image belongs to which figure in each shot.
 * role_cues_in finds the shots that overlap the range and trims each to a part. It then picks one
 * mark per track for the part and turns it into a target with a position. Frames stay in clip
 * numbering until the last step, where the range start is subtracted. role_cues_text writes the
 * result as JSON.
 */
#include "services/replacement/cloud/role_cues.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "services/replacement/constants.hpp"
#include "support/json.hpp"

namespace kivo::replacement {
namespace {

struct Part {
  std::uint32_t first = 0;  // p
  std::uint32_t last = 0;   // L = q - 1
};

std::uint32_t distance(const Mark& mark, Part part) {
  // For a part of frames 48 to 95, a mark on 40 is 8 away, one on 100 is 5 away and one on 60 is 0
  // away.
  if (mark.frame < part.first)
    return part.first - mark.frame;
  if (mark.frame > part.last)
    return mark.frame - part.last;
  return 0;
}

std::uint32_t percent(double low, double high) {
  // Midpoint and conversion to percent in one step: edges 0.2 and 0.5 give 50 × 0.7 = 35.
  return static_cast<std::uint32_t>(std::lround(50 * (low + high)));
}

// The mark of each track nearest the part; the first met wins a tie.
std::array<const Mark*, kMaxTrack + 1> chosen_marks(const ShotSelection& shot, Part part) {
  // The index is the track number, so slot 0 stays null and reading the array in order yields
  // targets by ascending track. The pointers refer into shot.marks and are valid only while the
  // shot lives.
  std::array<const Mark*, kMaxTrack + 1> chosen{};
  for (const Mark& mark : shot.marks) {
    const std::uint64_t track = mark.track_or_person();
    if (track < 1 || track > kMaxTrack)
      continue;
    // A reference to the slot, so the assignment below updates the array.
    const Mark*& current = chosen[track];
    if (current == nullptr || distance(mark, part) < distance(*current, part))
      current = &mark;
  }
  return chosen;
}

RoleTarget target_of(const Mark& mark, Part part, std::uint32_t range_start,
                     const std::vector<TrackedPosition>& positions) {
  // A mark outside the part moves to the nearer edge, and tracked positions are then compared with
  // that edge. With part 48 to 95 and range start 48, a mark on 100 becomes frame 95; a tracked
  // position on 90 replaces it and is reported as 42.
  std::uint32_t frame = std::clamp(mark.frame, part.first, part.last);
  std::uint32_t x = percent(mark.box[0], mark.box[2]);
  std::uint32_t y = percent(mark.box[1], mark.box[3]);
  if (mark.frame < part.first || mark.frame > part.last) {
    const TrackedPosition* nearest = nullptr;
    // Subtracts the smaller frame from the larger, since the unsigned difference would wrap
    // otherwise.
    const auto gap = [frame](const TrackedPosition& position) {
      return position.frame > frame ? position.frame - frame : frame - position.frame;
    };
    // Relies on positions being sorted by frame: the search jumps to the first one in the part and
    // the loop stops after the last.
    auto it = std::ranges::lower_bound(positions, part.first, {}, &TrackedPosition::frame);
    for (; it != positions.end() && it->frame <= part.last; ++it) {
      if (it->track == mark.track_or_person() && (nearest == nullptr || gap(*it) < gap(*nearest)))
        nearest = &*it;
    }
    if (nearest != nullptr) {
      frame = nearest->frame;
      x = nearest->x;
      y = nearest->y;
    }
  }
  return {mark.person, frame - range_start, x, y};
}

}  // namespace

std::vector<RoleCue> role_cues_in(const std::vector<ShotSelection>& shots, std::uint32_t start,
                                  std::uint32_t end,
                                  const std::vector<TrackedPosition>& positions) {
  std::vector<RoleCue> cues;
  if (shots.empty())
    return cues;
  const auto ends_by = [&shots](auto predicate) {
    return static_cast<std::size_t>(
        std::ranges::partition_point(shots, predicate, &ShotSelection::end) - shots.begin());
  };
  // Both bounds come from binary searches over the ascending shot ends. With ends 48, 120 and 200
  // and the range [60, 150), lo is 1 and hi is 3. The parts are [60, 120) and [120, 150), reported
  // as 0 to 60 and 60 to 90.
  const std::size_t lo = ends_by([start](std::uint32_t shot_end) { return shot_end <= start; });
  const std::size_t hi =
      std::min(shots.size(), ends_by([end](std::uint32_t shot_end) { return shot_end < end; }) + 1);
  // A shot stores only its end, so its beginning is taken from the shot before it; the first part
  // begins at the range start.
  std::uint32_t previous_end = start;
  for (std::size_t i = lo; i < hi; ++i) {
    const ShotSelection& shot = shots[i];
    const std::uint32_t p = std::max(start, previous_end);
    const std::uint32_t q = std::min(end, shot.end);
    previous_end = shot.end;
    if (p >= q)
      continue;
    const Part part{p, q - 1};
    RoleCue cue{p - start, q - start, {}};
    for (const Mark* mark : chosen_marks(shot, part)) {
      if (mark != nullptr)
        cue.targets.push_back(target_of(*mark, part, start, positions));
    }
    // A part without a usable mark gives no cue, so the cues may leave gaps in the range.
    if (!cue.targets.empty())
      cues.push_back(std::move(cue));
  }
  return cues;
}

std::string role_cues_text(const std::vector<RoleCue>& cues) {
  ojson out = ojson::array();
  for (const RoleCue& cue : cues) {
    ojson targets = ojson::array();
    for (const RoleTarget& target : cue.targets)
      targets.push_back(
          {{"image", target.image}, {"frame", target.frame}, {"x", target.x}, {"y", target.y}});
    out.push_back({{"start", cue.start}, {"end", cue.end}, {"targets", std::move(targets)}});
  }
  return dump_json(out);
}

}  // namespace kivo::replacement
