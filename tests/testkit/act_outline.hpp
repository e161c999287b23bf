#pragma once

#include <string>
#include <vector>

#include "services/storyboard/drafts.hpp"

namespace kivo::testkit {

// Each act as its title (or "-") followed by its shots' visual texts.
inline std::vector<std::vector<std::string>> outline(
    const std::vector<storyboard::ActDraft>& acts) {
  std::vector<std::vector<std::string>> out;
  for (const auto& act : acts) {
    auto& row = out.emplace_back();
    row.push_back(act.title.value_or("-"));
    for (const auto& shot : act.shots)
      row.push_back(shot.visual);
  }
  return out;
}

}  // namespace kivo::testkit
