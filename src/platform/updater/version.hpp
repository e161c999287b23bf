#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform::updater {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+". Ordered by precedence, so build metadata plays no part and 1.0.0-rc.1 < 1.0.0.
class Version {
 public:
  // Strict: no "v" prefix, no leading zeros in numbers, no empty identifiers.
  static std::optional<Version> parse(std::string_view text);

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::vector<std::string> pre_release_;
};

}  // namespace kivo::platform::updater
