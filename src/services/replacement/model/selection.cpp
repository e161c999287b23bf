#include "services/replacement/model/selection.hpp"

#include <algorithm>

#include "support/error.hpp"
#include "support/json.hpp"

namespace kivo::replacement {
namespace {

// The sorted form of JSON objects (keys in byte order) is what the worker and the draft check
// compare against, so every object here is a plain `json`.
json sorted_mark(const Mark& mark) {
  json out{{"box", mark.box}, {"frame", mark.frame}, {"person", mark.person}};
  if (mark.automatic)
    out["automatic"] = *mark.automatic;
  if (mark.track)
    out["track"] = *mark.track;
  return out;
}

json sorted_shot(const ShotSelection& shot) {
  json marks = json::array();
  for (const Mark& mark : shot.marks)
    marks.push_back(sorted_mark(mark));
  return json{{"end", shot.end}, {"marks", std::move(marks)}};
}

}  // namespace

void validate_selection(const Clip& clip, const std::vector<ShotSelection>& shots,
                        std::uint64_t person_count) {
  validate_shots(clip, shots, person_count);
  if (std::ranges::all_of(shots, [](const ShotSelection& shot) { return shot.marks.empty(); }))
    throw AppError::error("请先框选需要更换的人物");
}

std::string selection_document(const std::vector<ShotSelection>& shots,
                               std::uint64_t person_count) {
  json sorted_shots = json::array();
  for (const ShotSelection& shot : shots)
    sorted_shots.push_back(sorted_shot(shot));
  return dump_json(
      json{{"numbered", false}, {"personCount", person_count}, {"shots", std::move(sorted_shots)}});
}

}  // namespace kivo::replacement
