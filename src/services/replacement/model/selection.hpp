#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/replacement/draft/records.hpp"

// The marking a depth render or a submission works from, and the selection.json the local model
// reads it in.
namespace kivo::replacement {

// validate_shots, then at least one mark somewhere: throws "请先框选需要更换的人物" when every
// shot is unmarked.
void validate_selection(const Clip& clip, const std::vector<ShotSelection>& shots,
                        std::uint64_t person_count);

// The text of selection.json: {"numbered":false,"personCount":N,"shots":[…]}, compact, the keys of
// every object in byte order, a mark's track and automatic only when set, no line break at the
// end.
std::string selection_document(const std::vector<ShotSelection>& shots, std::uint64_t person_count);

}  // namespace kivo::replacement
