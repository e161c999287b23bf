#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/replacement/draft/draft.hpp"

namespace kivo::replacement {

// One chosen photo on its way to becoming a person: where it is read from, the person's name and
// the saved character it came from, if any.
struct SelectionItem {
  std::filesystem::path source;
  std::string name;
  std::optional<std::string> character_id;
};

// Turns the items into person photos "person-{id}.jpg" of the clip folder and their entries, in
// item order, all or nothing: every photo is prepared into a temporary file first, then each is
// renamed into place without replacing a file; a failure removes what this call made. CPU-heavy:
// run it on the blocking pool. AppError on failure.
std::vector<ReplacementPerson> store_person_images(const std::filesystem::path& folder,
                                                   const std::vector<SelectionItem>& items);

}  // namespace kivo::replacement
