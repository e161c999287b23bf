/*
 * Turns the JSON text of an update answer into a release, reading it from the outside in. Without
 * a parsable version there is no release at all, while missing notes or a missing download leave
 * only that field empty.
 */
#include "platform/updater/feed.hpp"

#include "support/json.hpp"

namespace kivo::platform::updater {
namespace {

// A missing key and a value of another type both give none.
std::optional<std::string> string_at(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<FeedRelease> parse_feed(std::string_view body, std::string_view platform) {
  const auto answer = parse_json(body);
  if (!answer || !answer->is_object())
    return std::nullopt;
  const auto version_text = string_at(*answer, "version");
  const auto version = version_text ? Version::parse(*version_text) : std::nullopt;
  if (!version)
    return std::nullopt;
  FeedRelease release{.version_text = *version_text,
                      .version = *version,
                      .notes = string_at(*answer, "notes"),
                      .download = std::nullopt};
  const auto platforms = answer->find("platforms");
  if (platforms != answer->end() && platforms->is_object()) {
    const auto entry = platforms->find(std::string(platform));
    if (entry != platforms->end() && entry->is_object()) {
      // An address without its signature, or the reverse, counts as no download; the release is
      // still returned with its version.
      auto url = string_at(*entry, "url");
      auto signature = string_at(*entry, "signature");
      if (url && signature)
        release.download = FeedRelease::Download{std::move(*url), std::move(*signature)};
    }
  }
  return release;
}

}  // namespace kivo::platform::updater
