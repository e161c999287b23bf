/*
 * Checks how the cloud API base address is chosen: `compute_cloud_api_base` is run on raw
 * environment values, and `cloud_api_base` is read with and without an override in the shared
 * settings. Values that come out empty or are not valid UTF-8 give the default.
 */
#include "support/cloud_base.hpp"

#include <gtest/gtest.h>

#include "support/settings.hpp"

namespace kivo {
namespace {

TEST(CloudBase, FromTheEnvironmentValue) {
  const std::string fallback(config::kDefaultCloudApiBase);
  struct Case {
    std::string_view name;
    const char* env_value;
    std::string expected;
  };
  const Case cases[] = {
      {"unset", nullptr, fallback},
      {"empty", "", fallback},
      {"only white space", " \t\u3000\n", fallback},
      {"only slashes", "///", fallback},
      {"slashes inside white space", "  // ", fallback},
      {"plain", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"one trailing slash", "https://cloud.test/api/v1/", "https://cloud.test/api/v1"},
      {"several trailing slashes", "https://cloud.test/api/v1///", "https://cloud.test/api/v1"},
      {"white space around", "\t https://cloud.test/api/v1 \n", "https://cloud.test/api/v1"},
      {"unicode white space around", "\u3000\u0085https://cloud.test\u00a0", "https://cloud.test"},
      {"white space before a slash stays", "https://cloud.test /", "https://cloud.test "},
      {"proxy prefix kept", "http://127.0.0.1:9/proxy/api/v1/", "http://127.0.0.1:9/proxy/api/v1"},
      {"not a URL, used as given", "cloud", "cloud"},
      {"invalid UTF-8", "https://cloud.test/\xff", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config::compute_cloud_api_base(c.env_value), c.expected);
  }
}

TEST(CloudBase, DefaultIsHttpsWithTheServicePath) {
  const std::string_view base = config::kDefaultCloudApiBase;
  EXPECT_TRUE(base.starts_with("https://"));
  EXPECT_TRUE(base.ends_with("/api/v1"));
}

TEST(CloudBase, OverrideWinsAndReadingIsStable) {
  const std::string first = config::cloud_api_base();
  EXPECT_FALSE(first.ends_with("/"));
  // The settings are shared by the whole process, so the override must be reset below or later
  // tests would read it.
  settings().cloud.cloud_base_override = "http://127.0.0.1:4567";
  EXPECT_EQ(config::cloud_api_base(), "http://127.0.0.1:4567");
  settings().cloud.cloud_base_override.reset();
  EXPECT_EQ(config::cloud_api_base(), first);
}

}  // namespace
}  // namespace kivo
