#include "platform/bridge.hpp"

#include "platform/main_thread.hpp"
#include "platform/navigation.hpp"

namespace kivo::platform {
namespace {

// The handler lives in a script world of the program's own, so no script of the pages' world
// reaches it, in any frame. Only the relay below runs in that world, and only in the top frame.
constexpr const char* kBridgeWorld = "kivo-bridge";

// In the bridge world of the top frame: takes calls the app page dispatches on its own document
// (which no cross-origin frame can reach) to the handler, and dispatches the replies back.
// Events carry JSON text, the one form that passes between worlds unchanged.
constexpr const char* kRelayScript = R"((() => {
  const handler = window.webkit.messageHandlers.kivo;
  const reply = (id, outcome) => document.dispatchEvent(
    new CustomEvent("kivo-bridge-reply", {detail: JSON.stringify({id, ...outcome})}));
  document.addEventListener("kivo-bridge-call", (event) => {
    let call;
    try { call = JSON.parse(String(event.detail)); } catch { return; }
    handler.postMessage({cmd: call.cmd, args: call.args}).then(
      (value) => reply(call.id, {value}), (error) => reply(call.id, {error: String(error)}));
  });
})();)";

// In the pages' world of the top frame: what the pages call, as if the handler were theirs.
constexpr const char* kPageScript = R"((() => {
  const waiting = new Map();
  let last = 0;
  document.addEventListener("kivo-bridge-reply", (event) => {
    let answer;
    try { answer = JSON.parse(String(event.detail)); } catch { return; }
    const call = waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if ("error" in answer) call.reject(answer.error); else call.resolve(answer.value);
  });
  const kivo = Object.freeze({
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = ++last;
        waiting.set(id, {resolve, reject});
        const call = {id, cmd: message?.cmd, args: message?.args};
        document.dispatchEvent(new CustomEvent("kivo-bridge-call", {detail: JSON.stringify(call)}));
      });
    },
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({messageHandlers: Object.freeze({kivo})}), writable: false, configurable: false});
})();)";

constexpr const char* kNotReady = "应用尚未就绪，请稍后重试";
constexpr const char* kForeignFrame = "此页面无权调用本地程序";
constexpr const char* kMalformedMessage = "调用格式无效";

std::string refusal_envelope(const std::string& text) {
  app::Outcome out;
  out.kind = app::Outcome::Kind::refusal;
  out.text = text;
  return dump_json(out.envelope());
}

// Hands one envelope to the page's Promise; the reply and its script context stay referenced
// until then, however long the command ran.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
  JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

}  // namespace

std::string bridge_user_script(const std::string& media_base) {
  return "Object.defineProperty(window, '__kivoMediaBase', {value: " +
         dump_json(ojson(media_base)) + ", writable: false, configurable: false});\n" + kPageScript;
}

Bridge::Bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string app_origin)
    : manager_(manager), view_(view), app_origin_(std::move(app_origin)) {
  g_signal_connect(manager_, "script-message-with-reply-received::kivo", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandlerName,
                                                                         kBridgeWorld);
}

void Bridge::connect(app::Dispatcher& dispatcher, PluginOperations& operations,
                     const std::string& media_base) {
  dispatcher_ = &dispatcher;
  operations_ = &operations;
  const std::string page = bridge_user_script(media_base);
  for (WebKitUserScript* script :
       {webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                         nullptr, nullptr),
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)}) {
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
  }
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->handle(message, reply);
  return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);

  // The view only ever shows the app's origin (see the navigation policy); a message while it
  // shows anything else is refused.
  const char* shown = webkit_web_view_get_uri(view_);
  if (!shown || !is_app_uri(shown, app_origin_)) {
    webkit_script_message_reply_return_error_message(reply, kForeignFrame);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    return;
  }
  if (!jsc_value_is_object(message)) {
    answer(reply, context, refusal_envelope(kMalformedMessage));
    return;
  }
  if (!dispatcher_) {
    answer(reply, context, refusal_envelope(kNotReady));
    return;
  }
  const std::string command = string_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  char* args_json = jsc_value_is_object(args) ? jsc_value_to_json(args, 0) : nullptr;
  const std::string arguments = args_json ? args_json : "null";
  g_free(args_json);
  g_object_unref(args);

  auto done = [reply, context](app::Outcome outcome) {
    on_main_thread([reply, context, envelope = dump_json(outcome.envelope())] {
      answer(reply, context, envelope);
    });
  };
  if (PluginOperations::is_operation(command)) {
    operations_->run(command, arguments, std::move(done));
    return;
  }
  dispatcher_->dispatch(command, arguments, std::move(done));
}

}  // namespace kivo::platform
