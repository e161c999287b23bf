/*
 * Sends hand-written argument text to the dispatcher and compares the exact refusal. Text that is
 * not valid Unicode and text that is not valid JSON get different wording, and both name the
 * top-level key concerned where there is one to name. The last test is the counterpart: valid text
 * that merely looks like a surrogate escape must go through. The session in the arguments is live
 * in each test, so a closed workspace cannot be the cause of a refusal.
 */
#include <gtest/gtest.h>

#include <future>

#include "testkit/command_harness.hpp"

// The pages' arguments arrive as JSON text made by the web view, which writes a lone surrogate
// of a JavaScript string as "\ud800". Such text cannot be read; the call must say so instead of
// reading every key as absent (and then blaming a missing key or a closed workspace).
namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// Takes raw text because these arguments could not be built as a json value first. It blocks until
// the callback has set the outcome, which keeps the captured promise alive until then.
app::Outcome dispatch_text(CommandHarness& core, std::string_view command, std::string text) {
  std::promise<app::Outcome> answer;
  auto future = answer.get_future();
  core.dispatcher().dispatch(command, text,
                             [&answer](app::Outcome out) { answer.set_value(std::move(out)); });
  return future.get();
}

TEST(DispatcherUnreadableText, ArgumentsWithALoneSurrogateAreRefusedAsInvalidText) {
  CommandHarness core;
  const Session session = core.open_account();
  // A ready key and value to be joined into each row, without braces or commas, so a row can place
  // it before or after the bad key.
  const std::string ws = "\"workspaceSession\":\"" + session.id + "\"";
  struct Case {
    const char* name;
    std::string command;
    std::string arguments;
    std::string refusal;
  };
  // A doubled backslash in the source leaves one in the JSON, so the parser meets the escape
  // itself; "\xff" is a raw byte instead. The key named is the top-level one, extra and not the
  // nested a, and it is checked although list_projects works without it. With the bad text in a
  // key name, no key can be quoted, so the general wording is used.
  const Case cases[] = {
      {"lone high surrogate in a record", "update_shot",
       "{\"shotId\":\"s\",\"body\":{\"title\":\"a\\ud800b\"}," + ws + "}",
       "command `update_shot`: key `body` is invalid: it holds text that is not valid Unicode"},
      {"lone low surrogate, workspace read first", "get_replacement_project",
       "{" + ws + ",\"projectId\":\"\\udc00\"}",
       "command `get_replacement_project`: key `projectId` is invalid: it holds text that is not "
       "valid Unicode"},
      {"high surrogate before a plain escape", "list_shots",
       "{\"projectId\":\"\\ud800\\u0041\"," + ws + "}",
       "command `list_shots`: key `projectId` is invalid: it holds text that is not valid "
       "Unicode"},
      {"deep in a list", "list_projects", "{" + ws + ",\"extra\":[1,{\"a\":[\"\\ud83d\"]}]}",
       "command `list_projects`: key `extra` is invalid: it holds text that is not valid "
       "Unicode"},
      {"in a key name", "list_projects", "{" + ws + ",\"\\ud800\":1}",
       "command `list_projects`: the arguments hold text that is not valid Unicode"},
      {"bytes that are not UTF-8", "list_projects", "{" + ws + ",\"x\":\"\xff\"}",
       "command `list_projects`: key `x` is invalid: it holds text that is not valid Unicode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dispatch_text(core, c.command, c.arguments);
    // EXPECT instead of ASSERT, so a wrong kind still shows the text and the remaining rows run.
    EXPECT_EQ(out.kind, Kind::refusal) << out.envelope().dump();
    EXPECT_EQ(out.text, c.refusal);
  }
}

TEST(DispatcherUnreadableText, ArgumentsThatAreNotJsonAreRefusedAsInvalid) {
  CommandHarness core;
  const Session session = core.open_account();
  const std::string ws = "\"workspaceSession\":\"" + session.id + "\"";
  struct Case {
    std::string arguments;
    std::string refusal;
  };
  // NaN and Infinity are not JSON. 1e400 follows the grammar but exceeds the largest double, about
  // 1.8e308, and is refused in the same words. A text cut inside a value still names its key; one
  // that ends after the comma has no key yet and gets the general wording.
  const Case cases[] = {
      {"{" + ws + ",\"projectId\":NaN}",
       "command `list_shots`: key `projectId` is invalid: it is not valid JSON"},
      {"{" + ws + ",\"projectId\":Infinity}",
       "command `list_shots`: key `projectId` is invalid: it is not valid JSON"},
      {"{" + ws + ",\"projectId\":1e400}",
       "command `list_shots`: key `projectId` is invalid: it is not valid JSON"},
      {"{" + ws + ",\"projectId\":\"p",
       "command `list_shots`: key `projectId` is invalid: it is not valid JSON"},
      {"{" + ws + ",", "command `list_shots`: the arguments are not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto out = dispatch_text(core, "list_shots", c.arguments);
    EXPECT_EQ(out.kind, Kind::refusal) << out.envelope().dump();
    EXPECT_EQ(out.text, c.refusal);
  }
}

TEST(DispatcherUnreadableText, SurrogatePairsAndEscapedBackslashesAreText) {
  CommandHarness core;
  const Session session = core.open_account();
  const std::string ws = "\"workspaceSession\":\"" + session.id + "\"";
  // The pair d83d de00 is one character: 10000 + (3d << 10) + 200 = 1F600 in hex, the same one the
  // third text holds as UTF-8 bytes. In the second text the JSON has two backslashes, meaning one
  // backslash followed by the letters ud800, so a plain search for the escape would refuse it
  // wrongly.
  for (const std::string extra : {"\"\\ud83d\\ude00\"", "\"\\\\ud800\"", "\"\xf0\x9f\x98\x80\""}) {
    SCOPED_TRACE(extra);
    const auto out = dispatch_text(core, "list_projects", "{" + ws + ",\"extra\":" + extra + "}");
    EXPECT_EQ(out.kind, Kind::value) << out.envelope().dump();
  }
}

}  // namespace
}  // namespace kivo::testkit
