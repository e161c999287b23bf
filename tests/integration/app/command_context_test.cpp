#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "app/command_context.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::testkit {
namespace {

using app::WorkspaceAt;

// What a handler may do with its context, by where its command resolves the workspace.
TEST(CommandContext, ArgumentsAreReadOnlyBeforeALateWorkspace) {
  CommandHarness core;
  const Session s = core.open_account();
  const json arguments = {{"workspaceSession", s.id}, {"projectId", "p"}};
  struct Case {
    const char* name;
    WorkspaceAt at;
    bool reads_after;  // the read after the workspace is a programming error
  };
  const Case cases[] = {
      {"first", WorkspaceAt::first, false},
      {"last", WorkspaceAt::last, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args args("list_shots", arguments);
    app::CommandContext context(core.state(), core.platform, args, c.at);
    EXPECT_EQ(args.text("projectId"), "p");
    EXPECT_EQ(context.workspace().owner, *Uuid::parse(s.user_id));
    if (c.reads_after)
      EXPECT_THROW(args.text("projectId"), std::logic_error);
    else
      EXPECT_EQ(args.text("projectId"), "p");
  }
}

TEST(CommandContext, ACommandWithoutWorkspaceCannotAskForOne) {
  CommandHarness core;
  const Session s = core.open_account();
  Args args("open_external", json{{"workspaceSession", s.id}});
  app::CommandContext context(core.state(), core.platform, args, WorkspaceAt::none);
  EXPECT_THROW(context.workspace(), std::logic_error);
}

// A handler reads only the login tokens its table entry declares.
TEST(CommandContext, UndeclaredLoginKeysAreAProgrammingError) {
  constexpr std::array<std::string_view, 1> kRefresh = {"refreshToken"};
  Args args("generate_shot", json{{"token", "t"}, {"refreshToken", "r"}});
  args.forbid_keys(kRefresh);
  EXPECT_EQ(args.optional_text("token"), "t");
  EXPECT_THROW(args.optional_text("refreshToken"), std::logic_error);
}

}  // namespace
}  // namespace kivo::testkit
