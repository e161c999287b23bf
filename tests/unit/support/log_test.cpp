/*
 * Checks that the core logger starts without sinks and writes formatted messages once one is
 * attached.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace kivo {
namespace {

TEST(CoreLog, SilentUntilASinkIsAttached) {
  auto& logger = log::core();
  EXPECT_TRUE(logger.sinks().empty());

  std::ostringstream seen;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(seen);
  sink->set_pattern("%v");
  logger.sinks().push_back(sink);
  logger.warn("disk {} full", "D");
  logger.flush();
  // The sink refers to the local stream, so it must be detached before the test returns.
  logger.sinks().clear();

  EXPECT_EQ(seen.str(), "disk D full\n");
}

}  // namespace
}  // namespace kivo
