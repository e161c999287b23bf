#include "services/storyboard/script.hpp"

#include "services/storyboard/text.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::storyboard {
namespace {

constexpr std::size_t kShotsPerFallbackAct = 5;

// The byte length of the character at the start of text when it is a stop or a line break,
// which end a sentence; 0 otherwise. Stops: 。！？!? (the full-width ones are EF BC 81 and
// EF BC 9F, 。 is E3 80 82).
std::size_t break_at(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  switch (byte(0)) {
    case '!':
    case '?':
    case '\n':
    case '\r':
      return 1;
    case 0xE3:
      return byte(1) == 0x80 && byte(2) == 0x82 ? 3 : 0;
    case 0xEF:
      return byte(1) == 0xBC && (byte(2) == 0x81 || byte(2) == 0x9F) ? 3 : 0;
    default:
      return 0;
  }
}

// The byte length of a closing mark at the start of text, which may follow a stop; 0 for none.
std::size_t closer_at(std::string_view text) {
  static constexpr std::string_view kClosers[] = {"\"", ")",  "'",  "”",  "’", "』",
                                                  "」", "》", "】", "）", "］"};
  for (std::string_view mark : kClosers) {
    if (text.starts_with(mark))
      return mark.size();
  }
  return 0;
}

// Splits into sentences: a run without breaks, the stop after it if any and the closing marks
// after that. Breaks between sentences are dropped.
std::vector<std::string_view> sentences_of(std::string_view script) {
  std::string_view trimmed = text::trim(script);
  if (trimmed.empty())
    return {""};
  std::vector<std::string_view> sentences;
  std::size_t at = 0;
  while (at < trimmed.size()) {
    while (const std::size_t length = break_at(trimmed.substr(at)))
      at += length;
    const std::size_t start = at;
    while (at < trimmed.size() && break_at(trimmed.substr(at)) == 0)
      ++at;
    if (at == start)
      break;
    // A line break ends the run but stays outside the sentence; a stop and its closers end it.
    if (const std::size_t length = break_at(trimmed.substr(at));
        length > 0 && trimmed[at] != '\n' && trimmed[at] != '\r') {
      at += length;
      while (const std::size_t closer = closer_at(trimmed.substr(at)))
        at += closer;
    }
    if (std::string_view piece = text::trim(trimmed.substr(start, at - start)); !piece.empty())
      sentences.push_back(piece);
  }
  if (sentences.empty())
    sentences.push_back(trimmed);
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
  const std::vector<std::string_view> sentences = sentences_of(script);
  std::vector<ActDraft> acts;
  acts.reserve((sentences.size() + kShotsPerFallbackAct - 1) / kShotsPerFallbackAct);
  for (const std::string_view visual : sentences) {
    if (acts.empty() || acts.back().shots.size() == kShotsPerFallbackAct) {
      acts.emplace_back();
      acts.back().shots.reserve(kShotsPerFallbackAct);
    }
    acts.back().shots.push_back({.visual = std::string(visual)});
  }
  return acts;
}

}  // namespace kivo::storyboard
