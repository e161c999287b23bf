#include "support/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// The limits every run gets unless a test shortens them; each is the one its run is meant to
// have, so a slip in a default shows here and not only on a slow machine.
TEST(Settings, DefaultTimeLimits) {
  const Settings defaults;
  struct Case {
    const char* run;
    std::chrono::milliseconds actual, expected;
  };
  const Case cases[] = {
      {"model worker, analyze", defaults.replacement.analyze_silence_limit, 90s},
      {"model worker, render", defaults.replacement.render_silence_limit, 1800s},
      {"person photo upload", defaults.replacement.person_upload_timeout, 30s},
      {"replacement submission", defaults.replacement.submission_timeout, 140s},
      {"account check", defaults.workspace.account_check_timeout, 15s},
      {"language model", defaults.llm.completion_timeout, 1860s},
      {"storyboard billing attempt", defaults.llm.billing_attempt_timeout, 4s},
      {"free pooled connection", defaults.db.acquire_timeout, 30s},
      {"busy database", defaults.db.busy_timeout, 5s},
      {"connection lifetime", defaults.db.max_connection_lifetime, 1800s},
      {"billing recovery pass", defaults.jobs.billing_recovery_pass_interval, 65s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    EXPECT_EQ(c.actual, c.expected);
  }
}

}  // namespace
}  // namespace kivo
