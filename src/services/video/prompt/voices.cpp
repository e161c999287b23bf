/*
 * Finds who speaks in each shot's audio text and pairs the speaker with a voice. voice_references
 * splits the text with audio_lines, takes a name from each line with speaker_of, drops labels that
 * are not speakers, and then uses the narrator voice or asks character_voice to match the name
 * against the shot's own references. Names travel as views into the shots' strings and are copied
 * only when a voice entry is built.
 */
#include "services/video/prompt/voices.hpp"

#include <algorithm>
#include <array>

#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::video {

namespace {

constexpr std::string_view kNarrator = "旁白";
constexpr std::string_view kFullWidthColon = "：";

// Labels of sound and of templates that models write in place of a speaker.
constexpr std::array<std::string_view, 6> kNotSpeakers = {"音效",   "对白",     "台词",
                                                          "角色名", "音效/SFX", "角色台词"};

bool is_ignored_speaker(std::string_view speaker) {
  // speaker_of returns an empty name, not none, for a line such as "：你好" or "【】：你好", so it has to
  // be dropped here.
  if (speaker.empty())
    return true;
  const std::string lower = text::to_lower_ascii(speaker);
  if (lower == "sfx" || lower == "bgm")
    return true;
  return std::ranges::find(kNotSpeakers, speaker) != kNotSpeakers.end();
}

std::string_view strip_leading_bullets(std::string_view line) {
  while (!line.empty() && (line.front() == '-' || line.front() == '*'))
    line.remove_prefix(1);
  return text::trim_start(line);
}

// Removes "【", "】", "[" and "]" from both ends of the speaker, in any mix.
std::string_view strip_brackets(std::string_view s) {
  constexpr std::array<std::string_view, 4> kBrackets = {"【", "】", "[", "]"};
  // Passes repeat until one removes nothing, since brackets may be nested in another order than
  // the array's. "[【小明】]" becomes "【小明】" in the first pass and "小明" in the second; the third
  // changes nothing and ends the loop.
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::string_view b : kBrackets) {
      if (s.starts_with(b)) {
        s.remove_prefix(b.size());
        changed = true;
      }
      if (s.ends_with(b)) {
        s.remove_suffix(b.size());
        changed = true;
      }
    }
  }
  return s;
}

// The speaker of a "名字：台词" line; none when the line names nobody or says nothing.
std::optional<std::string_view> speaker_of(std::string_view raw_line) {
  const std::string_view line = strip_leading_bullets(text::trim(raw_line));
  const std::size_t ascii = line.find(':');
  const std::size_t full = line.find(kFullWidthColon);
  // The earlier colon wins, and npos, being the largest value, loses to a colon that was found. In
  // "小明：10:30 见" the full-width colon is at byte 6 and the ASCII one at 11, so the speaker is "小明"
  // and the time stays in the speech.
  const std::size_t colon = std::min(ascii, full);
  if (colon == std::string_view::npos)
    return std::nullopt;
  // The full-width colon is several bytes long; skipping just one would leave its remaining bytes
  // in the speech, and a line with nothing said would no longer look empty.
  const std::size_t colon_size = colon == ascii ? 1 : kFullWidthColon.size();
  if (text::trim(line.substr(colon + colon_size)).empty())
    return std::nullopt;
  return text::trim(strip_brackets(text::trim(line.substr(0, colon))));
}

std::vector<std::string_view> audio_lines(std::string_view audio) {
  std::vector<std::string_view> lines;
  // Gives at least one line: empty audio yields one empty line, and a final newline adds another,
  // which speaker_of then turns away. "a\r\nb" gives "a" and "b".
  while (true) {
    const std::size_t end = audio.find('\n');
    std::string_view line = audio.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      return lines;
    audio.remove_prefix(end + 1);
  }
}

std::optional<VideoVoiceReference> character_voice(std::string_view speaker,
                                                   const ShotWithImage& shot, std::size_t k,
                                                   const GroupReferences& references) {
  std::vector<const CharacterReference*> candidates;
  for (const CharacterReference& ref : shot.references) {
    if (!ref.is_product && text::trim(ref.name) == speaker)
      candidates.push_back(&ref);
  }
  auto voiced = std::ranges::find_if(
      candidates, [](const CharacterReference* r) { return r->voice_id.has_value(); });
  // This comes before the test for several candidates: when none of the characters sharing the
  // name has a voice, the line is just left without one. Once one of them is voiced, the name no
  // longer tells whose voice is meant, and the next test throws.
  if (voiced == candidates.end())
    return std::nullopt;
  if (candidates.size() > 1) {
    throw AppError("本段第 " + std::to_string(k) + " 镜绑定了多个名为「" + std::string(speaker) +
                       "」的角色，请区分角色库名称并更新台词中的说话人",
                   error_code::invalid_character);
  }
  const CharacterReference& speaker_ref = **voiced;
  // Compared by same_reference and not by address, because the group list may hold the copy from
  // an earlier shot. A match at index 2 becomes image_index 3.
  auto position = std::ranges::find_if(references, [&](const CharacterReference* r) {
    return generation::same_reference(*r, speaker_ref);
  });
  if (position == references.end())
    throw AppError("找不到角色「" + std::string(speaker) + "」的参考图",
                   error_code::invalid_character);
  return VideoVoiceReference{
      .speaker = std::string(speaker),
      .voice_id = *speaker_ref.voice_id,
      .shot = k,
      .image_index = static_cast<std::size_t>(position - references.begin()) + 1,
  };
}

}  // namespace

std::vector<VideoVoiceReference> voice_references(std::span<const ShotWithImage> shots,
                                                  const GroupReferences& references,
                                                  std::optional<std::string_view> narrator_voice) {
  std::vector<VideoVoiceReference> voices;
  for (std::size_t j = 0; j < shots.size(); ++j) {
    const std::size_t k = j + 1;
    const std::string_view audio = shots[j].audio ? std::string_view(*shots[j].audio) : "";
    for (std::string_view line : audio_lines(audio)) {
      const std::optional<std::string_view> speaker = speaker_of(line);
      if (!speaker || is_ignored_speaker(*speaker))
        continue;
      std::optional<VideoVoiceReference> voice;
      // Tested before the characters, so a character named "旁白" is not looked up. Without a
      // narrator voice the line adds nothing.
      if (*speaker == kNarrator) {
        if (narrator_voice) {
          voice = VideoVoiceReference{.speaker = std::string(kNarrator),
                                      .voice_id = std::string(*narrator_voice),
                                      .shot = k,
                                      .image_index = std::nullopt};
        }
      } else {
        voice = character_voice(*speaker, shots[j], k, references);
      }
      // Equality covers the shot number too: two lines of one speaker in shot 1 give one entry,
      // while the same speaker in shots 1 and 2 gives two.
      if (voice && std::ranges::find(voices, *voice) == voices.end())
        voices.push_back(std::move(*voice));
    }
  }
  return voices;
}

}  // namespace kivo::video
