#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform::updater {

// What the signed trusted comment of an update says about it, so that a correctly signed older
// update cannot be passed off as a newer one, nor one platform's update as another's. The
// comment holds tab-separated fields; "version:" and "platform:" must each appear once, others
// (minisign's "timestamp:", "file:", "hashed") are left alone.
struct ReleaseClaim {
  std::string version;
  std::string platform;
};

std::optional<ReleaseClaim> parse_release_claim(std::string_view trusted_comment);

}  // namespace kivo::platform::updater
