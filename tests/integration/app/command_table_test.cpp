/*
 * Checks the command table from two sides: its names and fixed positions, then a dispatch of each
 * entry through the harness with empty arguments.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/command_table.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::testkit {
namespace {

// A repeated name collapses in the set and lowers the count. Indexes start at zero, so 30 is the
// 31st entry.
TEST(CommandTable, SeventyOneDistinctNamesInRegistrationOrder) {
  std::set<std::string_view> distinct;
  for (const app::Command& command : app::kCommands)
    distinct.insert(command.name);
  EXPECT_EQ(distinct.size(), 71u);
  EXPECT_EQ(app::kCommands.front().name, "ping");
  EXPECT_EQ(app::kCommands[30].name, "generate_shot");
  EXPECT_EQ(app::kCommands[69].name, "close_workspace");
  EXPECT_EQ(app::kCommands.back().name, "open_workspace");
}

// Every command of the table reaches its handler: none is refused as unknown.
TEST(CommandTable, RegisteredCommandsReachTheirHandlers) {
  CommandHarness core;
  for (const app::Command& command : app::kCommands) {
    SCOPED_TRACE(std::string(command.name));
    // The callback holds this promise by reference; waiting for the answer below keeps it alive
    // until the callback has run.
    std::promise<app::Outcome> answer;
    core.dispatcher().dispatch(command.name, "{}",
                               [&](app::Outcome out) { answer.set_value(std::move(out)); });
    const app::Outcome out = answer.get_future().get();
    // Other refusals and errors pass, since empty arguments may well be rejected by the handler
    // itself.
    const bool unknown =
        out.kind == app::Outcome::Kind::refusal && out.text.find("not found") != std::string::npos;
    EXPECT_FALSE(unknown) << out.envelope().dump();
  }
}

}  // namespace
}  // namespace kivo::testkit
