/*
 * Walks the tab-separated fields of a trusted comment once and copies out the text after
 * "version:" and "platform:". A repeated or absent name refuses the whole comment.
 */
#include "platform/updater/release_claim.hpp"

#include <utility>

namespace kivo::platform::updater {

std::optional<ReleaseClaim> parse_release_claim(std::string_view trusted_comment) {
  std::optional<std::string> version;
  std::optional<std::string> platform;
  for (;;) {
    const auto end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    for (auto [name, slot] : {std::pair{std::string_view("version:"), &version},
                              std::pair{std::string_view("platform:"), &platform}}) {
      if (!field.starts_with(name))
        continue;
      // A second field of the same name refuses the comment, even when both carry the same value.
      if (*slot)
        return std::nullopt;
      *slot = std::string(field.substr(name.size()));
    }
    if (end == std::string_view::npos)
      break;
    trusted_comment.remove_prefix(end + 1);
  }
  if (!version || !platform)
    return std::nullopt;
  return ReleaseClaim{std::move(*version), std::move(*platform)};
}

}  // namespace kivo::platform::updater
