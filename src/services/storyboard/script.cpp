#include "services/storyboard/script.hpp"

#include <re2/re2.h>

#include "services/storyboard/text.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

constexpr std::size_t kShotsPerFallbackAct = 5;

const RE2& sentence() {
  static const RE2 re(R"(([^。！？!?\n\r]+[。！？!?]?["”』」》）)】］'’]*))");
  return re;
}

std::vector<std::string> sentences_of(std::string_view script) {
  std::vector<std::string> sentences;
  std::string_view trimmed = text::trim(script);
  if (trimmed.empty())
    return {""};
  re2::StringPiece rest(trimmed.data(), trimmed.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&rest, sentence(), &match)) {
    if (std::string_view piece = text::trim({match.data(), match.size()}); !piece.empty())
      sentences.emplace_back(piece);
  }
  if (sentences.empty())
    sentences.emplace_back(trimmed);
  return sentences;
}

}  // namespace

void validate_script_length(std::string_view script) {
  const std::size_t length = text::scalar_count(script);
  if (length > kMaxScriptScalars) {
    throw AppError::error("脚本最多支持 " + std::to_string(kMaxScriptScalars) + " 字，当前 " +
                          std::to_string(length) + " 字，请精简后再试");
  }
}

std::vector<std::string> naive_split(std::string_view text) {
  // Splitting at every line break and dropping the blank pieces gives the same pieces as
  // splitting at runs of blank lines.
  std::vector<std::string> pieces;
  for (std::string_view line : split_lines(text)) {
    if (std::string_view piece = text::trim(line); !piece.empty())
      pieces.emplace_back(piece);
  }
  if (pieces.empty())
    pieces.emplace_back(text::trim(text));
  return pieces;
}

std::vector<ActDraft> fallback_acts(std::string_view script) {
  std::vector<ActDraft> acts;
  for (std::string& visual : sentences_of(script)) {
    if (acts.empty() || acts.back().shots.size() == kShotsPerFallbackAct)
      acts.emplace_back();
    acts.back().shots.push_back({.visual = std::move(visual)});
  }
  return acts;
}

}  // namespace kivo::storyboard
