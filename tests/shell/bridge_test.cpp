#include "platform/bridge.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "bridge_view.hpp"
#include "virtual_display.hpp"

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;

// A command of the table that runs long in use; here a stand-in the test lets go of.
constexpr const char* kLongCommand = "import_replacement_video";

constexpr const char* kCallLong = R"(
  const reply = await window.webkit.messageHandlers.kivo.postMessage({cmd: "import_replacement_video", args: {}});
  return JSON.stringify(reply);)";

// The view drops the script context it hands messages over in once none has come for ten
// seconds, and makes a new one for the next. No hook of the view's reaches that timer, so each
// call waits it out on the main loop; the probe then tells whether the view did move on.
constexpr auto kLongerThanTheViewKeepsItsContext = std::chrono::seconds(12);

// A world and handler of the test's own, to ask which context the view uses now.
constexpr const char* kProbeWorld = "kivo-test-probe";
constexpr const char* kProbeHandler = "probe";
constexpr const char* kProbe =
    R"(return await window.webkit.messageHandlers.probe.postMessage(0);)";
constexpr const char* kMark = "kivoTestMark";

// Turns the main loop until `done`, or until `limit` has passed; a timer keeps it turning while
// nothing else happens.
template <class Done>
bool turn_until(Done done, std::chrono::milliseconds limit) {
  const guint tick = g_timeout_add(
      20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto give_up = Clock::now() + limit;
  bool met = done();
  while (!met && Clock::now() < give_up) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

// An offscreen window with the program's bridge in front of a dispatcher whose long command
// waits on the test.
class LongCommandWindow {
 public:
  LongCommandWindow() {
    shown_.dispatcher().stand_in(kLongCommand, [this](Args&, app::CommandContext&) {
      const std::shared_future<void> go = go_;
      started_ = true;
      go.wait();
      return app::Reply(ojson(answer_));
    });
    // Ahead of the bridge: marks the context each message comes in.
    g_signal_connect(shown_.content(), "script-message-with-reply-received::kivo",
                     G_CALLBACK(&LongCommandWindow::on_message), this);
    g_signal_connect(shown_.content(), "script-message-with-reply-received::probe",
                     G_CALLBACK(&LongCommandWindow::on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        shown_.content(), kProbeHandler, kProbeWorld);
    shown_.show();
  }

  struct LongCall {
    std::optional<std::string> reply;
    // Whether the view had moved to a new context by the time the command answered.
    bool outlasted_the_context = false;
  };

  // Calls the long command from the page and answers it with `answer` once the view has moved on
  // from the context the call came in.
  LongCall call_long(std::string answer) {
    LongCall out;
    answer_ = std::move(answer);
    release_ = {};
    go_ = release_.get_future().share();
    started_ = false;
    std::optional<std::string> reply;
    bool done = false;
    run_script(kCallLong, nullptr, [&](JSCValue* value) {
      if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        reply = text;
        g_free(text);
      }
      done = true;
    });
    if (!turn_until([&] { return started_.load(); }, std::chrono::seconds(30)))
      return out;
    // No message may come meanwhile, or the view would keep its context.
    turn_until([] { return false; }, kLongerThanTheViewKeepsItsContext);
    bool probed = false;
    run_script(kProbe, kProbeWorld, [&](JSCValue* value) {
      out.outlasted_the_context =
          value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
      probed = true;
    });
    turn_until([&] { return probed; }, std::chrono::seconds(30));
    release_.set_value();
    turn_until([&] { return done; }, std::chrono::seconds(30));
    out.reply = reply;
    return out;
  }

 private:
  template <class Take>
  void run_script(const char* body, const char* world, Take take) {
    auto* call = new std::function<void(JSCValue*)>(std::move(take));
    webkit_web_view_call_async_javascript_function(
        shown_.view(), body, -1, nullptr, world, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* taker = static_cast<std::function<void(JSCValue*)>*>(data);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, nullptr);
          (*taker)(value);
          if (value)
            g_object_unref(value);
          delete taker;
        },
        call);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply*, gpointer) {
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* mark = jsc_value_new_boolean(context, TRUE);
    jsc_context_set_value(context, kMark, mark);
    g_object_unref(mark);
    return FALSE;
  }

  // Answers whether the context the view uses now is one a call of the bridge came in.
  static gboolean on_probe(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* mark = jsc_context_get_value(context, kMark);
    JSCValue* answer = jsc_value_new_boolean(context, jsc_value_is_boolean(mark));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_object_unref(mark);
    return TRUE;
  }

  testkit::BridgeView shown_{"kivo-bridge-test"};
  std::promise<void> release_;
  std::shared_future<void> go_;
  std::atomic<bool> started_ = false;
  std::string answer_;
};

// Each call outlasts the context the view handed its message over in, and is still answered:
// with one part and with several (a reply longer than one message carries).
TEST(Bridge, AnswersLongCommandsOneAfterAnotherInARealWebView) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the web view's threads are not instrumented for ThreadSanitizer";
#endif
  // The accessibility bus is not what is tested, and its bridge keeps what it allocates.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!testkit::have_display() || !gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "no display and no Xvfb to make one";
  LongCommandWindow window;
  for (const std::string& answer :
       {std::string("imported"), std::string(700 * 1024, 'x'), std::string("imported again")}) {
    SCOPED_TRACE(answer.size());
    const auto call = window.call_long(answer);
    EXPECT_TRUE(call.outlasted_the_context);
    EXPECT_EQ(call.reply, R"({"ok":true,"value":")" + answer + R"("})");
  }
}

}  // namespace
}  // namespace kivo
