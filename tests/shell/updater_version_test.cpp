/*
 * Checks version parsing and ordering against the rules of Semantic Versioning: a sorted list is
 * compared pair by pair, build metadata must not affect equality, and malformed texts must not
 * parse.
 */
#include "platform/updater/version.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::platform::updater {
namespace {

// A text that does not parse is recorded as a failure and stands in as 0.0.0, so the comparison
// can still run.
Version version(const char* text) {
  const auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Version::parse("0.0.0").value());
}

TEST(UpdateVersion, PrecedenceRunsInOrder) {
  // Numeric parts compare as numbers: beta.2 comes before beta.11 and 2.1.2 before 2.1.10, where
  // text order would swap them. A new entry must go in its sorted place, as only neighbours are
  // compared.
  const std::vector<const char*> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "2.1.1",
      "2.1.2-rc.1",  "2.1.2",         "2.1.10",
      "2.2.0",       "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(version(ascending[i]), version(ascending[i + 1]));
    EXPECT_GT(version(ascending[i + 1]), version(ascending[i]));
  }
  EXPECT_EQ(version("2.1.1+build.5"), version("2.1.1"));
  EXPECT_EQ(version("2.1.1-rc.1+a"), version("2.1.1-rc.1+b"));
}

TEST(UpdateVersion, RefusesWhatIsNotASemanticVersion) {
  // The long number exceeds 64 bits and must be refused, not wrapped round.
  for (const char* text : {"", "v2.1.1", "2.1", "2.1.1.1", "02.1.1", "2.01.1", "2.1.1-", "2.1.1-01",
                           "2.1.1-a..b", "2.1.1+", "2.1.1+a..b", "2.1.1-a_b", " 2.1.1", "2.1.1 ",
                           "99999999999999999999.0.0", "-1.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Version::parse(text).has_value());
  }
}

}  // namespace
}  // namespace kivo::platform::updater
