// 10 MiB between the page and the core in a real web view (needs a display: run under
// xvfb-run), through the window's bridge and dispatcher, beside its reference in the same
// iteration: the same bytes as one Base64 string through a bare message handler.
//   form_ms, reference_ms  page → core → page, as the page's clock sees it
//   ratio                  form_ms / reference_ms
//   form_stall_ms, reference_stall_ms  the longest the main loop went without running during
//                          a call (what the window's user feels as a freeze)
// Arg 0: an upload as the pages send it (Base64); 1: the same upload as an array of numbers;
// 2: a reply of bytes (replacement_frame's form), decoded in the page.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "shell/bridge_view.hpp"
#include "support/base64.hpp"

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReferenceWorld = "kivo-bench-reference";
constexpr const char* kReferenceHandler = "raw";

// Runs in the pages' world and in the reference's own world, so each has the bytes.
constexpr const char* kMakeBytes = R"(
  globalThis.benchBytes = new Uint8Array(10 << 20);
  for (let i = 0; i < benchBytes.length; i += 1) benchBytes[i] = (i * 131) & 255;
  return benchBytes.length;)";

constexpr const char* kUploadReference = R"(
  const start = performance.now();
  const text = benchBytes.toBase64();
  const length = await window.webkit.messageHandlers.raw.postMessage(text);
  return {ms: performance.now() - start, ok: length === text.length};)";

// A number asks the bare handler for that many bytes as one Base64 string.
constexpr const char* kReplyReference = R"(
  const start = performance.now();
  const text = await window.webkit.messageHandlers.raw.postMessage(benchBytes.length);
  const bytes = Uint8Array.fromBase64(text);
  return {ms: performance.now() - start, ok: bytes.length === benchBytes.length};)";

// The pages hand a byte argument over as Base64 (or, in the older form, as an array of numbers)
// and get the reply envelope back.
constexpr const char* kBase64Argument = R"(
  const start = performance.now();
  const reply = await window.webkit.messageHandlers.kivo.postMessage(
    {cmd: "upload_shot_image", args: {shotId: "s", filename: "a.png", bytes: benchBytes.toBase64()}});
  return {ms: performance.now() - start, ok: reply.ok === true && reply.value === benchBytes.length};)";

constexpr const char* kByteArrayArgument = R"(
  const start = performance.now();
  const reply = await window.webkit.messageHandlers.kivo.postMessage(
    {cmd: "upload_shot_image", args: {shotId: "s", filename: "a.png", bytes: Array.from(benchBytes)}});
  return {ms: performance.now() - start, ok: reply.ok === true && reply.value === benchBytes.length};)";

constexpr const char* kBytesReply = R"(
  const start = performance.now();
  const reply = await window.webkit.messageHandlers.kivo.postMessage(
    {cmd: "replacement_frame", args: {draftId: "d", frame: benchBytes.length}});
  const bytes = Uint8Array.fromBase64(reply.bytes);
  return {ms: performance.now() - start, ok: reply.ok === true && bytes.length === benchBytes.length};)";

// The longest time between two ticks of a 1 ms timer on the main loop, less the period.
class StallMeter {
 public:
  StallMeter() : last_(Clock::now()) { source_ = g_timeout_add(1, &StallMeter::tick, this); }
  ~StallMeter() { g_source_remove(source_); }
  double longest_ms() const {
    const double open = std::chrono::duration<double, std::milli>(Clock::now() - last_).count();
    return std::max(longest_ms_, open) - 1.0;
  }

 private:
  static gboolean tick(gpointer self) {
    auto* meter = static_cast<StallMeter*>(self);
    const auto now = Clock::now();
    meter->longest_ms_ = std::max(
        meter->longest_ms_, std::chrono::duration<double, std::milli>(now - meter->last_).count());
    meter->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  Clock::time_point last_;
  double longest_ms_ = 0;
  guint source_ = 0;
};

std::string bench_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131) & 255);
  return bytes;
}

// The reference's handler: takes a string as a core would and answers its length; answers a
// number with that many bytes as Base64.
gboolean on_reference(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* answer = nullptr;
  if (jsc_value_is_number(message)) {
    const std::string text = base64::encode(bench_bytes(jsc_value_to_int32(message)));
    answer = jsc_value_new_string(context, text.c_str());
  } else {
    char* text = jsc_value_to_string(message);
    answer = jsc_value_new_number(context, static_cast<double>(strlen(text)));
    g_free(text);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

struct Measured {
  double ms = 0;
  bool ok = false;
  double stall_ms = 0;
};

// An offscreen window with the program's bridge in front of a dispatcher whose upload command
// only reads its bytes and whose frame command only answers bytes, so what is measured is the
// way there and back and the argument's reading.
class BridgeWindow {
 public:
  BridgeWindow() {
    shown_.dispatcher().stand_in("upload_shot_image", [](Args& args, app::CommandContext&) {
      return app::Reply(ojson(args.bytes("bytes").size()));
    });
    shown_.dispatcher().stand_in("replacement_frame", [](Args& args, app::CommandContext&) {
      return app::Reply::bytes(bench_bytes(args.whole_number("frame")));
    });
    g_signal_connect(shown_.content(), "script-message-with-reply-received::raw",
                     G_CALLBACK(on_reference), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        shown_.content(), kReferenceHandler, kReferenceWorld);
    shown_.show();
    run(kMakeBytes, nullptr);
    run(kMakeBytes, kReferenceWorld);
  }

  Measured measure(const char* body, const char* world) {
    StallMeter meter;
    JSCValue* result = run(body, world);
    Measured out;
    out.stall_ms = meter.longest_ms();
    if (result && jsc_value_is_object(result)) {
      JSCValue* ms = jsc_value_object_get_property(result, "ms");
      JSCValue* ok = jsc_value_object_get_property(result, "ok");
      out.ms = jsc_value_to_double(ms);
      out.ok = jsc_value_to_boolean(ok);
      g_object_unref(ms);
      g_object_unref(ok);
    }
    if (result)
      g_object_unref(result);
    return out;
  }

 private:
  // Runs an async function body in the page and turns the main loop until it has answered.
  JSCValue* run(const char* body, const char* world) {
    struct Call {
      JSCValue* result = nullptr;
      bool done = false;
    } call;
    webkit_web_view_call_async_javascript_function(
        shown_.view(), body, -1, nullptr, world, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Call*>(data);
          c->result = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
          c->done = true;
        },
        &call);
    while (!call.done)
      g_main_context_iteration(nullptr, TRUE);
    return call.result;
  }

  testkit::BridgeView shown_{"kivo-bridge-bench"};
};

BridgeWindow* bridge_window() {
  static const bool display = gtk_init_check(nullptr, nullptr);
  static std::unique_ptr<BridgeWindow> window =
      display ? std::make_unique<BridgeWindow>() : nullptr;
  return window.get();
}

// Each iteration runs the form and its reference one after the other, alternating which goes
// first.
void BM_10MiBThroughBridge(benchmark::State& state) {
  BridgeWindow* window = bridge_window();
  if (!window) {
    state.SkipWithError("no display: run under xvfb-run -a");
    return;
  }
  struct Form {
    const char* body;
    const char* reference;
    const char* label;
  };
  constexpr Form kForms[] = {
      {kBase64Argument, kUploadReference, "upload as a Base64 argument"},
      {kByteArrayArgument, kUploadReference, "upload as an array of numbers"},
      {kBytesReply, kReplyReference, "reply of bytes"},
  };
  const Form& form = kForms[state.range(0)];
  Measured total_form, total_reference;
  bool all_ok = true;
  int round = 0;
  for (auto _ : state) {
    Measured f, r;
    if (round++ % 2 == 0) {
      f = window->measure(form.body, nullptr);
      r = window->measure(form.reference, kReferenceWorld);
    } else {
      r = window->measure(form.reference, kReferenceWorld);
      f = window->measure(form.body, nullptr);
    }
    all_ok = all_ok && f.ok && r.ok;
    total_form.ms += f.ms;
    total_reference.ms += r.ms;
    total_form.stall_ms = std::max(total_form.stall_ms, f.stall_ms);
    total_reference.stall_ms = std::max(total_reference.stall_ms, r.stall_ms);
    state.SetIterationTime(f.ms / 1000);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["form_ms"] = total_form.ms / n;
  state.counters["reference_ms"] = total_reference.ms / n;
  state.counters["ratio"] = total_form.ms / total_reference.ms;
  state.counters["form_stall_ms"] = total_form.stall_ms;
  state.counters["reference_stall_ms"] = total_reference.stall_ms;
  state.SetLabel(std::string(form.label) + (all_ok ? "" : ", NOT ACCEPTED"));
}
BENCHMARK(BM_10MiBThroughBridge)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_10MiBThroughBridge)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
