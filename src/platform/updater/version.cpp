/*
 * Parses version text strictly and orders the results by precedence. Version::parse cuts the text
 * from the back: build metadata is checked and dropped, then the pre-release is split off, then
 * three numbers must remain. The comparison relies on what parse refused, above all leading zeros
 * in numeric identifiers.
 */
#include "platform/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace kivo::platform::updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses "01" but takes "0". A value above 18446744073709551615 makes from_chars report an error,
// so it yields nothing instead of wrapping round.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers' checks can refuse the empty
// one. Empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

// Numeric identifiers compare as numbers and below alphanumeric ones, which compare in ASCII.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger: "10" beats "9", though plain text
    // order would say otherwise.
    if (a.size() != b.size())
      return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  // Build metadata goes first because it may hold a dash: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part))
        return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre_release;
  bool has_pre_release = false;
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre_release = text.substr(dash + 1);
    has_pre_release = true;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3)
    return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  Version version;
  version.major_ = *major;
  version.minor_ = *minor;
  version.patch_ = *patch;
  if (has_pre_release) {
    for (const auto part : split(pre_release, '.')) {
      // An all-digit identifier must also pass number(), which refuses "rc.01".
      if (!is_identifier(part) || (is_digits(part) && !number(part)))
        return std::nullopt;
      version.pre_release_.emplace_back(part);
    }
  }
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (const auto order = major_ <=> other.major_; order != 0)
    return order;
  if (const auto order = minor_ <=> other.minor_; order != 0)
    return order;
  if (const auto order = patch_ <=> other.patch_; order != 0)
    return order;
  // A version without a pre-release ranks above every pre-release of it.
  if (pre_release_.empty() != other.pre_release_.empty())
    return pre_release_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const auto shared = std::min(pre_release_.size(), other.pre_release_.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const auto order = compare_identifiers(pre_release_[i], other.pre_release_[i]); order != 0)
      return order;
  }
  // When the shared identifiers are equal the longer list ranks higher: 1.0.0-rc < 1.0.0-rc.1.
  return pre_release_.size() <=> other.pre_release_.size();
}

}  // namespace kivo::platform::updater
