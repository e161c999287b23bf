/*
 * Detects and softens flagged words by plain substring search over one table that pairs each word
 * with its replacement, so both functions agree on what is flagged.
 */
#include "mirevale-sim/moderation.hpp"

#include <array>
#include <utility>

namespace kivo::sim {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFlagged = {{
    {"血腥", "紧张"},
    {"暴力", "冲突"},
    {"枪击", "对峙"},
}};

}  // namespace

bool is_flagged(std::string_view text) {
  for (const auto& [word, milder] : kFlagged) {
    if (text.find(word) != std::string_view::npos)
      return true;
  }
  return false;
}

std::string soften(std::string_view text) {
  std::string out(text);
  for (const auto& [word, milder] : kFlagged) {
    // The search resumes behind the inserted word, so replacements are not scanned again.
    for (auto at = out.find(word); at != std::string::npos; at = out.find(word, at + milder.size()))
      out.replace(at, word.size(), milder);
  }
  return out;
}

}  // namespace kivo::sim
