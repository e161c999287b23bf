#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "support/error.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// Takes its argument by value and changes that copy. The cast to unsigned char is needed because
// std::toupper is undefined for negative values, which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The one form the pages' bridge reads back, whatever the call's outcome.
TEST(Dispatcher, EnvelopeForms) {
  // The dump is compared as a whole string, so the order of the keys and the absence of unused
  // ones count too.
  struct Case {
    const char* name;
    app::Outcome outcome;
    const char* dumped;
  };
  // Every row passes all fields, so a row shows which one its kind puts in the envelope; the
  // others stay null or empty and must not appear in the dump.
  const auto outcome = [](Kind kind, ojson value, std::string bytes, ojson error,
                          std::string text) {
    app::Outcome out;
    out.kind = kind;
    out.value = std::move(value);
    out.bytes = std::move(bytes);
    out.error = std::move(error);
    out.text = std::move(text);
    return out;
  };
  // Bytes travel as base64: ff d8 ff splits into the 6-bit values 63, 61, 35, 63, which spell /9j/
  // without padding. A null value keeps its key, so a successful call without a result still
  // differs from a bytes answer.
  const Case cases[] = {
      {"value", outcome(Kind::value, "pong", "", nullptr, ""), R"({"ok":true,"value":"pong"})"},
      {"null value", outcome(Kind::value, nullptr, "", nullptr, ""), R"({"ok":true,"value":null})"},
      {"bytes", outcome(Kind::bytes, nullptr, "\xff\xd8\xff", nullptr, ""),
       R"({"ok":true,"bytes":"/9j/"})"},
      {"error", outcome(Kind::error, nullptr, "", AppError::cancelled("x").to_json(), ""),
       R"({"ok":false,"error":{"message":"x","code":"cancelled"}})"},
      {"refusal", outcome(Kind::refusal, nullptr, "", nullptr, "command `ping` not found"),
       R"({"ok":false,"text":"command `ping` not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome.envelope().dump(), c.dumped);
  }
}

// No account is opened here, so the command has to answer without any session in its arguments.
TEST(Dispatcher, PingAnswersWithoutWorkspace) {
  CommandHarness core;
  EXPECT_EQ(value_of(core.call("ping")), "pong");
}

// These calls fail before a handler can do its work, so they end as refusals. The text must name
// both the command and the offending key or reason.
TEST(Dispatcher, RefusesUnknownNamesAndBadArguments) {
  CommandHarness core;
  struct Case {
    const char* name;
    std::string command;
    std::string arguments;
    std::string text_part;
  };
  // The arguments are raw text because a json object cannot hold the same key twice. In the last
  // row token is good, so the refusal has to move on to the second key.
  const Case cases[] = {
      {"letter case differs", "Ping", "{}", "not found"},
      {"unknown", "list_everything", "{}", "not found"},
      {"duplicate key", "close_workspace", R"({"sessionId":"a","sessionId":"b"})", "given twice"},
      {"missing key", "close_workspace", "{}", "sessionId"},
      {"wrong type", "open_workspace", R"({"token":5,"expectedUserId":"x"})", "token"},
      {"missing second key", "open_workspace", R"({"token":"t"})", "expectedUserId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The get below blocks until the callback has set the outcome, so the test works whichever
    // thread answers, and the captured promise is still alive when that happens.
    std::promise<app::Outcome> answer;
    core.dispatcher().dispatch(c.command, c.arguments,
                               [&](app::Outcome out) { answer.set_value(std::move(out)); });
    const auto out = answer.get_future().get();
    // A failed ASSERT leaves the whole test, so later rows are not run; the dumped envelope shows
    // what came instead.
    ASSERT_EQ(out.kind, Kind::refusal) << out.envelope().dump();
    EXPECT_NE(out.text.find(c.text_part), std::string::npos) << out.text;
    EXPECT_NE(out.text.find(c.command), std::string::npos) << out.text;
  }
}

// Whatever a handler throws must come back as an error answer, both when it runs in the call and
// when it runs as a task, where an escaping exception would have no caller to reach.
TEST(Dispatcher, HandlerFailuresBecomeErrorAnswers) {
  CommandHarness core;
  struct Case {
    const char* name;
    std::function<void()> fail;
    ojson error;
  };
  // Only an AppError shows its own message and code. The text of any other exception, such as
  // "disk on fire", must not reach the answer, and a thrown int has no text at all.
  const ojson unexpected = {{"message", "操作失败，请重试"}, {"code", "error"}};
  const Case cases[] = {
      {"app error",
       [] { throw AppError("画风不存在", "invalid_style"); },
       {{"message", "画风不存在"}, {"code", "invalid_style"}}},
      {"other exception", [] { throw std::runtime_error("disk on fire"); }, unexpected},
      {"not an exception class", [] { throw 42; }, unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto answer : {app::Answer::at_once, app::Answer::as_task}) {
      app::Dispatcher dispatcher(core.state(), core.platform);
      // The return type is spelled out because the body returns an ojson, which would otherwise be
      // the deduced type. That return is never reached, as fail throws in each row; it only
      // completes the lambda.
      dispatcher.stand_in(
          "list_styles",
          [&](Args&, app::CommandContext&) -> app::Reply {
            c.fail();
            return ojson(nullptr);
          },
          answer);
      const auto out = dispatcher.call("list_styles", json::object());
      ASSERT_EQ(out.kind, Kind::error);
      EXPECT_EQ(out.error, c.error);
    }
  }
}

// The window calls from its main loop: a task's arguments, however long, are read on the task's
// worker; a command answered at once reads them where it is called.
TEST(Dispatcher, ATasksArgumentsAreReadOnItsWorker) {
  CommandHarness core;
  for (const auto answer : {app::Answer::at_once, app::Answer::as_task}) {
    SCOPED_TRACE(answer == app::Answer::at_once ? "at once" : "as task");
    app::Dispatcher dispatcher(core.state(), core.platform);
    dispatcher.stand_in(
        "list_styles", [](Args& args, app::CommandContext&) { return app::Reply(args.text("x")); },
        answer);
    // One readable text, one with a byte that is not UTF-8 and one cut off after the brace. The
    // unreadable ones matter most: a refusal made while reading must also come from the worker.
    for (const std::string text : {R"({"x":"a"})", "{\"x\":\"\xff\"}", "{"}) {
      SCOPED_TRACE(text);
      std::promise<std::thread::id> answered;
      dispatcher.dispatch("list_styles", text,
                          [&](app::Outcome) { answered.set_value(std::this_thread::get_id()); });
      // Both sides are booleans: at once needs the callback on this thread (true == true), a task
      // needs it on another (false == false). The outcome itself is ignored.
      EXPECT_EQ(answered.get_future().get() == std::this_thread::get_id(),
                answer == app::Answer::at_once);
    }
  }
}

TEST(Dispatcher, ArgumentsInPiecesReadAsTheWholeText) {
  CommandHarness core;
  app::Dispatcher dispatcher(core.state(), core.platform);
  dispatcher.stand_in("list_styles",
                      [](Args& args, app::CommandContext&) { return app::Reply(args.text("x")); });
  // Cut inside a key's quotes and inside one character's UTF-8 bytes.
  std::promise<app::Outcome> answer;
  // The first character is the bytes e4 b8 ad, with ad starting the third piece. Neither the key
  // nor that character is whole in one piece, so reading piece by piece would fail; joined, the
  // text is an object with x and y.
  dispatcher.dispatch("list_styles",
                      std::vector<std::string>{"{\"", "x\":\"\xe4\xb8", "\xad文\",\"y\":1}"},
                      [&](app::Outcome out) { answer.set_value(std::move(out)); });
  EXPECT_EQ(value_of(answer.get_future().get()), "中文");
}

// A workspace command needs a session id that is registered, and any token sent along must belong
// to the user of that session.
TEST(Dispatcher, WorkspaceCommandsNeedALiveSessionOfTheTokenOwner) {
  CommandHarness core;
  const Session alice = core.open_account("13900000001");
  const std::string bob_token = core.sign_in("13900000002");
  // Issued for the second account, so it is a real refresh token whose only flaw in the table
  // below is its owner.
  const std::string bob_refresh =
      core.cloud.issue_refresh_token(core.cloud.account_by_phone("13900000002")->user_id);
  // Each refused row expects this same answer, so the caller cannot tell a malformed session from
  // an unknown one or from a foreign token.
  const ojson closed = {{"message", "本地工作区已关闭"}, {"code", "cancelled"}};

  struct Case {
    const char* name;
    json arguments;
    bool accepted;
  };
  // A missing session or the number 7 gives an error here, not the refusal that a wrong type gives
  // for other keys. The upper-case and hyphenless rows show that the id is read as a UUID and not
  // compared as text. A token of blanks counts as no token, while "abc" is refused.
  const Case cases[] = {
      {"no session", json::object(), false},
      {"session not a string", {{"workspaceSession", 7}}, false},
      {"session not a uuid", {{"workspaceSession", "abc"}}, false},
      {"unknown session", {{"workspaceSession", new_id()}}, false},
      {"own session", {{"workspaceSession", alice.id}}, true},
      {"upper-case session", {{"workspaceSession", upper(alice.id)}}, true},
      {"session without hyphens", {{"workspaceSession", Uuid::parse(alice.id)->simple()}}, true},
      {"owner's token", {{"workspaceSession", alice.id}, {"token", alice.token}}, true},
      {"blank token", {{"workspaceSession", alice.id}, {"token", " \t"}}, true},
      {"another user's token", {{"workspaceSession", alice.id}, {"token", bob_token}}, false},
      {"another user's token as refresh token",
       {{"workspaceSession", alice.id}, {"refreshToken", bob_token}},
       false},
      // As the pages send the four commands that hand the refresh token to the core.
      {"owner's sign-in pair",
       {{"workspaceSession", alice.id},
        {"token", alice.token},
        {"refreshToken", alice.refresh_token}},
       true},
      {"another user's refresh token",
       {{"workspaceSession", alice.id}, {"token", alice.token}, {"refreshToken", bob_refresh}},
       false},
      {"token without full stop", {{"workspaceSession", alice.id}, {"token", "abc"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ping_db answers 1 once the workspace is found, so an accepted row proves that the call got
    // past the session check.
    const auto out = core.call("ping_db", c.arguments);
    if (c.accepted) {
      EXPECT_EQ(value_of(out), 1);
    } else {
      ASSERT_EQ(out.kind, Kind::error);
      EXPECT_EQ(out.error, closed);
    }
  }
}

// Closing is idempotent for a well-formed id: the second call finds no session and still answers
// null. An id that is no UUID is an error with a message of its own.
TEST(Dispatcher, ClosedSessionIsRefusedAndClosingTwiceIsFine) {
  CommandHarness core;
  const Session s = core.open_account();
  EXPECT_EQ(value_of(core.call("close_workspace", {{"sessionId", s.id}})), nullptr);
  EXPECT_EQ(value_of(core.call("close_workspace", {{"sessionId", s.id}})), nullptr);
  const auto out = core.call(s, "ping_db");
  ASSERT_EQ(out.kind, Kind::error);
  EXPECT_EQ(out.error["message"], "本地工作区已关闭");

  const auto bad = core.call("close_workspace", {{"sessionId", "not-a-uuid"}});
  ASSERT_EQ(bad.kind, Kind::error);
  EXPECT_EQ(bad.error, (ojson{{"message", "本地工作区暂时无法打开，请重试"}, {"code", "error"}}));
}

// Invalidating drops the sessions, not the workspace object: the handle taken beforehand keeps its
// pool usable. COUNT(*) yields one row even for an empty table, so step returns true whatever
// styles holds.
TEST(Dispatcher, ReloadEndsSessionsButNotTheWorkOnTheirWorkspace) {
  CommandHarness core;
  const Session s = core.open_account();
  const auto running = core.state().workspace(*Uuid::parse(s.id));
  ASSERT_TRUE(running);
  core.state().invalidate_sessions();
  EXPECT_EQ(core.call(s, "ping_db").error["code"], "cancelled");
  auto conn = running->pool->acquire();
  auto stmt = conn->prepare("SELECT COUNT(*) FROM styles");
  EXPECT_TRUE(stmt.step());
}

// A caller reads the generation, opens the workspace and then activates it with that number. If
// the sessions were invalidated in between, the numbers differ and activation must throw instead
// of registering a session after the reload.
TEST(Sessions, ActivationNeedsTheGenerationReadBeforeIt) {
  CommandHarness core;
  const Session s = core.open_account();
  // Copied by value, so it can be handed to the second state below, which has no sessions yet.
  const Workspace workspace = *core.state().workspace(*Uuid::parse(s.id));

  state::AppState fresh(core.root());
  EXPECT_EQ(fresh.session_generation(), 0u);
  const auto opened = fresh.activate(workspace, 0);
  ASSERT_TRUE(opened.session_id);
  // 36 characters are 32 hex digits and 4 hyphens; the next check adds that the id is already in
  // its hyphenated standard form.
  EXPECT_EQ(opened.session_id->size(), 36u);
  EXPECT_EQ(*opened.session_id, Uuid::parse(*opened.session_id)->hyphenated());
  EXPECT_FALSE(opened.offer_import);

  // Moves the generation from 0 to 1 and forgets the session just made. Activating with 0 must
  // then fail, while 1 works again.
  fresh.invalidate_sessions();
  EXPECT_EQ(fresh.session_generation(), 1u);
  EXPECT_FALSE(fresh.workspace(*Uuid::parse(*opened.session_id)));
  try {
    fresh.activate(workspace, 0);
    ADD_FAILURE() << "an outdated generation registered a session";
  } catch (const AppError& e) {
    EXPECT_EQ(e, AppError("本地工作区已关闭", "cancelled"));
  }
  EXPECT_TRUE(fresh.activate(workspace, 1).session_id);
}

// Tokens go into request headers, where a NUL would cut them and a line break add a header.
TEST(LoginTokens, AControlCharacterIsRefused) {
  CommandHarness core;
  const Session session = core.open_account();
  const std::string token = session.token;
  struct Case {
    std::string command;
    json arguments;
    std::string refusal;
  };
  // The NUL row gives the length 5, for the NUL and ".png", because a string built from the bare
  // literal would end at the NUL. DEL (7f) counts as a control character too. The last row has a
  // live session, so the refusal can only be about the token.
  const Case cases[] = {
      {"open_workspace",
       {{"token", token + std::string("\0.png", 5)}, {"expectedUserId", session.user_id}},
       "command `open_workspace`: key `token` is invalid: it holds a control character"},
      {"open_workspace",
       {{"token", token + "\r\nX: 1"}, {"expectedUserId", session.user_id}},
       "command `open_workspace`: key `token` is invalid: it holds a control character"},
      {"generate_shot",
       {{"workspaceSession", session.id},
        {"shotId", "s"},
        {"body", json::object()},
        {"token", token + "\x7f"}},
       "command `generate_shot`: key `token` is invalid: it holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto out = core.call(c.command, c.arguments);
    EXPECT_EQ(out.kind, Kind::refusal) << out.envelope().dump();
    EXPECT_EQ(out.text, c.refusal);
  }
}

TEST(OpenExternal, OnlyHttpAndHttpsReachTheOpener) {
  CommandHarness core;
  struct Case {
    std::string url;
    const char* message;  // null: opened
  };
  // Raw control characters are refused, including DEL and U+009B, written as c2 9b;
  // percent-encoded ones such as %0A are plain text and pass. The length 26 is 21 characters of
  // address, the NUL and ".exe". The last row has both a wrong scheme and a line break and gets
  // the format message, so the format is judged before the scheme.
  const Case cases[] = {
      {"https://example.com/a?b=1", nullptr},
      {"HTTPS://example.com/", nullptr},
      {"http://127.0.0.1:8080/x", nullptr},
      {"https://example.com/%0A%00?q=中文", nullptr},
      {"mailto:someone@example.com", "仅支持 HTTP 或 HTTPS 外部链接"},
      {"file:///etc/passwd", "仅支持 HTTP 或 HTTPS 外部链接"},
      {"example.com/page", "外部链接格式无效"},
      {"", "外部链接格式无效"},
      // The opener would get a second line, or the address cut at the NUL.
      {"https://example.com/\n--x", "外部链接格式无效"},
      {std::string("https://example.com/a\0.exe", 26), "外部链接格式无效"},
      {"https://example.com/a\tb", "外部链接格式无效"},
      {"https://example.com/a\x7f", "外部链接格式无效"},
      {"https://example.com/a\xc2\x9b", "外部链接格式无效"},
      {"mailto:a@b\r\n", "外部链接格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Emptied for each row, so that a refused row can prove nothing was opened and an accepted one
    // that exactly its own address was, with no change of case or escapes.
    core.platform.opened_urls.clear();
    const auto out = core.call("open_external", {{"url", c.url}});
    if (!c.message) {
      EXPECT_EQ(value_of(out), nullptr);
      EXPECT_EQ(core.platform.opened_urls, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(out.error["message"], c.message);
      EXPECT_TRUE(core.platform.opened_urls.empty());
    }
  }
  // Set after the loop because it makes opening fail from here on; its text must end up behind the
  // message prefix.
  core.platform.open_failure = "no browser";
  EXPECT_EQ(core.call("open_external", {{"url", "https://example.com"}}).error["message"],
            "打开链接失败: no browser");
}

}  // namespace
}  // namespace kivo::testkit

namespace kivo::testkit {
namespace {

// The ids are freshly made, so nothing can match them and both commands must answer not_found
// instead of an empty result.
TEST(JobCommands, AnswerThroughTheDispatcher) {
  CommandHarness core;
  const Session s = core.open_account();
  EXPECT_EQ(core.call(s, "get_job", {{"jobId", new_simple_id()}}).error,
            (ojson{{"message", "任务不存在"}, {"code", "not_found"}}));
  EXPECT_EQ(core.call(s, "list_active_jobs", {{"projectId", new_id()}}).error,
            (ojson{{"message", "项目不存在"}, {"code", "not_found"}}));
  // The project id is read before the workspace.
  const auto missing = core.call("list_active_jobs", json::object());
  ASSERT_EQ(missing.kind, app::Outcome::Kind::refusal);
  EXPECT_NE(missing.text.find("projectId"), std::string::npos);
}

}  // namespace
}  // namespace kivo::testkit
