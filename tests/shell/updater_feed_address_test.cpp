#include "platform/updater/feed_address.hpp"

#include <gtest/gtest.h>

namespace kivo::platform::updater {
namespace {

constexpr const char* kStandInFeed = "http://127.0.0.1:8787/api/v1/app/latest";
constexpr const char* kServiceFeed = "https://api.mirevale.com/api/v1/app/latest";

TEST(UpdateFeedAddress, OnlyAStandInBuildFollowsTheRunsStandIn) {
  struct Case {
    const char* built_in;
    const char* run_base;
    const char* checked;
  };
  const Case cases[] = {
      {kStandInFeed, "http://127.0.0.1:41234/api/v1", "http://127.0.0.1:41234/api/v1/app/latest"},
      {kStandInFeed, "http://127.0.0.1:8787/api/v1", kStandInFeed},
      // Anything but another stand-in on loopback leaves the built-in feed.
      {kStandInFeed, "https://api.mirevale.com/api/v1", kStandInFeed},
      {kStandInFeed, "http://localhost:41234/api/v1", kStandInFeed},
      {kStandInFeed, "http://127.0.0.2:41234/api/v1", kStandInFeed},
      {kStandInFeed, "http://127.0.0.1:/api/v1", kStandInFeed},
      {kStandInFeed, "http://127.0.0.1:412345/api/v1", kStandInFeed},
      {kStandInFeed, "http://127.0.0.1:4123x/api/v1", kStandInFeed},
      {kStandInFeed, "http://127.0.0.1:41234@example.org/api/v1", kStandInFeed},
      {kStandInFeed, "http://127.0.0.1:41234/api/v1/../../evil/api/v1", kStandInFeed},
      {kStandInFeed, "", kStandInFeed},
      // A build for the service never follows the environment.
      {kServiceFeed, "http://127.0.0.1:41234/api/v1", kServiceFeed},
      {"http://127.0.0.1:8787/api/v1/app/latest/x", "http://127.0.0.1:41234/api/v1",
       "http://127.0.0.1:8787/api/v1/app/latest/x"},
      {"http://example.org:8787/api/v1/app/latest", "http://127.0.0.1:41234/api/v1",
       "http://example.org:8787/api/v1/app/latest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.built_in) + " with " + c.run_base);
    EXPECT_EQ(feed_for_run(c.built_in, c.run_base), c.checked);
  }
}

}  // namespace
}  // namespace kivo::platform::updater
