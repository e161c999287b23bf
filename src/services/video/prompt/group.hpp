#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/video/planning/shots.hpp"

namespace kivo::video {

// A cut prompt has exactly kMaxPromptChars + 1 characters (the ellipsis), a whole one at most
// kMaxPromptChars; the video job tells the two apart by that count.
constexpr std::size_t kMaxPromptChars = 7900;
// Reference images the cloud service takes for one group, and for all groups of one act.
constexpr std::size_t kMaxReferenceImages = 5;

// The act a group belongs to: its heading as planned (title, "（续）" on later groups) and its
// number from 1 in plan order.
struct ActContext {
  std::optional<std::string> heading;
  std::uint64_t act_number = 1;

  bool operator==(const ActContext&) const = default;
};

// The distinct references of a group, borrowed from its shots, in order of first sight. A
// reference's position k (from 1) is its number in the prompt, the place of its image among the
// submitted images and the image_index of its voice.
using GroupReferences = std::vector<const CharacterReference*>;

GroupReferences group_references(std::span<const ShotWithImage> shots);

std::string build_group_prompt(std::span<const ShotWithImage> shots,
                               std::optional<std::string_view> style,
                               const std::optional<ActContext>& act);

// 16 lower-case hexadecimal digits over the prompt and the group's references, so that a
// segment row records what it was made from.
std::string prompt_hash(std::string_view prompt, const GroupReferences& references);

}  // namespace kivo::video
