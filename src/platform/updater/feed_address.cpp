/*
 * Chooses the feed address for one run: the built-in one, or one formed from the run's cloud base
 * when both have the exact loopback shape tested here.
 */
#include "platform/updater/feed_address.hpp"

#include <algorithm>

namespace kivo::platform::updater {
namespace {

constexpr std::string_view kStandInHost = "http://127.0.0.1:";
constexpr std::string_view kApiPath = "/api/v1";
constexpr std::string_view kFeedPath = "/app/latest";
constexpr std::size_t kMaxPortDigits = 5;

// "http://127.0.0.1:<port>/api/v1", exactly.
bool is_stand_in_base(std::string_view base) {
  if (!base.starts_with(kStandInHost) || !base.ends_with(kApiPath))
    return false;
  // The two cuts cannot overlap: the prefix ends in ':' and the suffix has none. What is left must
  // be one to five digits.
  base.remove_prefix(kStandInHost.size());
  base.remove_suffix(kApiPath.size());
  return !base.empty() && base.size() <= kMaxPortDigits &&
         std::ranges::all_of(base, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_stand_in_feed(std::string_view feed) {
  // The suffix test comes first, so the subtraction cannot wrap.
  return feed.ends_with(kFeedPath) &&
         is_stand_in_base(feed.substr(0, feed.size() - kFeedPath.size()));
}

}  // namespace

std::string feed_for_run(std::string_view built_in_feed, std::string_view run_cloud_base) {
  if (is_stand_in_feed(built_in_feed) && is_stand_in_base(run_cloud_base))
    return std::string(run_cloud_base) + std::string(kFeedPath);
  return std::string(built_in_feed);
}

}  // namespace kivo::platform::updater
