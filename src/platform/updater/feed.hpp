#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/updater/version.hpp"

namespace kivo::platform::updater {

// The update feed's answer: {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"url", "signature"}}}, where the signature is the text of the archive's minisign signature
// file.
struct FeedRelease {
  struct Download {
    std::string url;
    std::string signature;
  };
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::optional<Download> download;  // for the platform asked about
};

// None when the answer is not a JSON object naming a semantic version.
std::optional<FeedRelease> parse_feed(std::string_view body, std::string_view platform);

}  // namespace kivo::platform::updater
