/*
 * Converts clips, shots, marks and tracked positions between JSON and structs, and checks a
 * marking against its clip. The readers judge only shape and type and throw UnreadableRecord;
 * ranges, order and coverage are left to validate_shots, which throws an AppError. A record that
 * reads without error is therefore not yet a valid marking. List readers build on the
 * single-record readers, so one bad entry fails the whole list.
 */
#include "services/replacement/draft/records.hpp"

#include <map>

#include "services/replacement/constants.hpp"
#include "services/replacement/draft/json.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

// Five seconds at 24 frames a second.
constexpr std::uint32_t kMinClipFrames = 120;
constexpr std::size_t kMaxMarksPerShot = 12;
// A fraction of the frame, so 10 pixels on a side 1000 pixels long.
constexpr double kMinBoxSide = 0.01;

// Takes an open reader because an imported clip holds these keys in the same object as its id and
// name.
Clip clip_fields(const ObjectReader& reader) {
  Clip clip{reader.u32("frames"), reader.u32("width"), reader.u32("height"), {}};
  const json& cuts = reader.required("cuts");
  if (!cuts.is_array())
    reader.refuse("cuts", "expected an array");
  for (const json& cut : cuts)
    clip.cuts.push_back(read_u32(cut, "cuts[]"));
  return clip;
}

Mark mark_from_json(const json& value) {
  const ObjectReader reader(value, "mark");
  Mark mark;
  mark.frame = reader.u32("frame");
  // An absent person leaves the default of 1.
  if (const json* person = reader.find("person"))
    mark.person = read_u64(*person, "mark.person");
  mark.track = reader.optional_u64("track");
  mark.automatic = reader.optional_flag("automatic");
  const json& box = reader.required("box");
  // The size check keeps the index loop below inside both arrays.
  if (!box.is_array() || box.size() != mark.box.size())
    reader.refuse("box", "expected 4 numbers");
  for (std::size_t i = 0; i < mark.box.size(); ++i) {
    if (!box[i].is_number())
      reader.refuse("box", "expected 4 numbers");
    mark.box[i] = box[i].get<double>();
  }
  return mark;
}

void refuse_marking() {
  throw AppError::error("人物选择或镜头分界无效，请重新标记");
}

bool box_fits(const std::array<double, 4>& box) {
  for (double side : box) {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(side >= 0.0 && side <= 1.0))
      return false;
  }
  // Also refuses swapped sides, whose difference is negative. Left 0.40 and right 0.405 leave
  // 0.005, which is too narrow.
  return box[2] - box[0] >= kMinBoxSide && box[3] - box[1] >= kMinBoxSide;
}

void validate_marks(const ShotSelection& shot, std::uint32_t start, std::uint64_t people) {
  if (shot.marks.size() > kMaxMarksPerShot)
    refuse_marking();
  // Ties each track to the first person it is seen with. Two tracks may share a person, but one
  // track may not change person. The map is new for each shot, so the tie does not reach into the
  // next one.
  std::map<std::uint64_t, std::uint64_t> person_of_track;
  const Mark* previous = nullptr;
  for (const Mark& mark : shot.marks) {
    const std::uint64_t track = mark.track_or_person();
    // The shot is half open: a mark on the start frame belongs to it, a mark on the end frame does
    // not.
    if (mark.frame < start || mark.frame >= shot.end)
      refuse_marking();
    if (mark.person < 1 || mark.person > people || track < 1 || track > kMaxTrack)
      refuse_marking();
    if (!box_fits(mark.box))
      refuse_marking();
    if (previous != nullptr) {
      const std::uint64_t previous_track = previous->track_or_person();
      // Marks must rise strictly by frame, then track. (10,1), (10,2), (12,1) passes, while
      // (10,2), (10,1) or a repeated (10,1) is refused.
      const bool later =
          mark.frame > previous->frame || (mark.frame == previous->frame && track > previous_track);
      if (!later)
        refuse_marking();
    }
    // try_emplace leaves an existing entry alone, so `fixed` points at the first person recorded
    // for this track.
    const auto [fixed, first] = person_of_track.try_emplace(track, mark.person);
    if (!first && fixed->second != mark.person)
      refuse_marking();
    previous = &mark;
  }
}

}  // namespace

Clip clip_from_json(const json& value) {
  return clip_fields(ObjectReader(value, "clip"));
}

ImportedClip imported_clip_from_json(const json& value) {
  const ObjectReader reader(value, "clip");
  ImportedClip clip{reader.text("id"), reader.text("name"), {}};
  // Read from the same object: the clip's keys are not nested under one of their own.
  clip.clip = clip_fields(reader);
  return clip;
}

ShotSelection shot_from_json(const json& value) {
  const ObjectReader reader(value, "shot");
  ShotSelection shot{reader.u32("end"), {}};
  const json& marks = reader.required("marks");
  if (!marks.is_array())
    reader.refuse("marks", "expected an array");
  for (const json& mark : marks)
    shot.marks.push_back(mark_from_json(mark));
  return shot;
}

std::vector<ShotSelection> shots_from_json(const json& value) {
  if (!value.is_array())
    throw UnreadableRecord("shots: expected an array");
  std::vector<ShotSelection> shots;
  for (const json& shot : value)
    shots.push_back(shot_from_json(shot));
  return shots;
}

TrackedPosition tracked_position_from_json(const json& value) {
  const ObjectReader reader(value, "position");
  const std::uint32_t frame = reader.u32("frame");
  const std::uint64_t track = read_u64(reader.required("track"), "position.track");
  return {frame, track, reader.u32("x"), reader.u32("y")};
}

std::vector<TrackedPosition> tracked_positions_from_json(const json& value) {
  if (!value.is_array())
    throw UnreadableRecord("positions: expected an array");
  std::vector<TrackedPosition> positions;
  positions.reserve(value.size());
  for (const json& position : value)
    positions.push_back(tracked_position_from_json(position));
  return positions;
}

ojson to_json(const Clip& clip) {
  return ojson{
      {"frames", clip.frames}, {"width", clip.width}, {"height", clip.height}, {"cuts", clip.cuts}};
}

// Writes the clip's fields flat beside id and name, the layout imported_clip_from_json reads.
ojson to_json(const ImportedClip& clip) {
  return ojson{{"id", clip.id},
               {"name", clip.name},
               {"frames", clip.clip.frames},
               {"width", clip.clip.width},
               {"height", clip.clip.height},
               {"cuts", clip.clip.cuts}};
}

ojson to_json(const Mark& mark) {
  ojson out{{"frame", mark.frame}, {"person", mark.person}};
  // Unset optionals are left out rather than written as null, so a mark that had no track reads
  // back without one.
  if (mark.track)
    out["track"] = *mark.track;
  if (mark.automatic)
    out["automatic"] = *mark.automatic;
  out["box"] = mark.box;
  return out;
}

ojson to_json(const ShotSelection& shot) {
  ojson marks = ojson::array();
  for (const Mark& mark : shot.marks)
    marks.push_back(to_json(mark));
  return ojson{{"end", shot.end}, {"marks", std::move(marks)}};
}

ojson to_json(const std::vector<ShotSelection>& shots) {
  ojson out = ojson::array();
  for (const ShotSelection& shot : shots)
    out.push_back(to_json(shot));
  return out;
}

void validate_shots(const Clip& clip, const std::vector<ShotSelection>& shots,
                    std::uint64_t person_count) {
  if (person_count > kMaxPeople || clip.frames < kMinClipFrames)
    refuse_marking();
  // Each shot needs at least one frame, so there can never be more shots than frames.
  if (shots.empty() || shots.size() > clip.frames)
    refuse_marking();
  // With no people listed the marking is checked as if there were one, which lets marks with the
  // default person 1 pass.
  const std::uint64_t people = person_count == 0 ? 1 : person_count;
  std::uint32_t start = 0;
  for (const ShotSelection& shot : shots) {
    // Ends must rise strictly, which rules out empty and overlapping shots.
    if (shot.end <= start || shot.end > clip.frames)
      refuse_marking();
    validate_marks(shot, start, people);
    start = shot.end;
  }
  // The last shot must reach the clip's end. For 240 frames, ends of 100 and 240 pass; 100 and 200
  // leave 40 frames uncovered and are refused.
  if (start != clip.frames)
    refuse_marking();
}

}  // namespace kivo::replacement
