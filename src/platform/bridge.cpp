#include "platform/bridge.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/main_thread.hpp"
#include "platform/navigation.hpp"

namespace kivo::platform {
namespace {

// The handler lives in a script world of the program's own, so no script of the pages' world
// reaches it, in any frame. Only the relay below runs in that world, and only in the top frame.
constexpr const char* kBridgeWorld = "kivo-bridge";

// In the bridge world of the top frame: takes calls the app page dispatches on its own document
// (which no cross-origin frame can reach) to the handler, and dispatches the replies back.
// Between the worlds an event carries text: a JSON header line, then the call's arguments (or
// the reply's envelope) as JSON text, which passes unchanged and keeps the core's key order.
// The window's main loop converts each message at once, so long texts go in pieces, two in
// flight at a time: arguments as {call, piece} messages before the call itself, a long reply as
// its first part with the count of parts, the others asked for as {reply, part}. A call the
// core does not answer at once is answered {pending}; once the shell says it is ready, the relay
// asks for it as {reply}.
constexpr const char* kRelayScript = R"((() => {
  const handler = window.webkit.messageHandlers.kivo;
  const PIECE = 1 << 19;
  const IN_FLIGHT = 2;
  const page = String(Math.random()).slice(2);
  let calls = 0;
  // By pending id: the waiting call's resolve, or true when the shell said ready first.
  const pending = new Map();
  const ready = (id) => new Promise((resolve) => {
    if (pending.get(id) === true) {
      pending.delete(id);
      resolve();
    } else {
      pending.set(id, resolve);
    }
  });
  Object.defineProperty(window, "__kivoBridgeReady", {value: (id) => {
    const waiting = pending.get(id);
    if (typeof waiting === "function") {
      pending.delete(id);
      waiting();
    } else {
      pending.set(id, true);
    }
  }, writable: false, configurable: false});
  const reply = (header, envelope) => document.dispatchEvent(
    new CustomEvent("kivo-bridge-reply", {detail: JSON.stringify(header) + "\n" + envelope}));
  // Never between the two halves of a surrogate pair, which neither piece could carry.
  const pieceEnd = (text, start) => {
    const end = start + PIECE;
    if (end >= text.length) return text.length;
    return (text.charCodeAt(end - 1) & 0xfc00) === 0xd800 ? end - 1 : end;
  };
  const collect = async (head) => {
    if (typeof head === "string") return head;
    if (typeof head.pending === "string") {
      await ready(head.pending);
      return collect(await handler.postMessage({reply: head.pending}));
    }
    const parts = [String(head.part)];
    const asked = [];
    for (let part = 1; part < head.parts; part += 1) {
      asked.push(handler.postMessage({reply: head.reply, part}));
      if (asked.length >= IN_FLIGHT) parts.push(String(await asked.shift()));
    }
    for (const next of asked) parts.push(String(await next));
    return parts.join("");
  };
  const send = async (cmd, args) => {
    if (args.length <= PIECE) return collect(await handler.postMessage({cmd, args}));
    const call = page + ":" + ++calls;
    const sent = [];
    let start = 0;
    for (let end = pieceEnd(args, 0); end < args.length; start = end, end = pieceEnd(args, end)) {
      sent.push(handler.postMessage({call, piece: args.slice(start, end)}));
      if (sent.length >= IN_FLIGHT) await sent.shift();
    }
    await Promise.all(sent);
    return collect(await handler.postMessage({call, cmd, args: args.slice(start)}));
  };
  document.addEventListener("kivo-bridge-call", (event) => {
    const text = String(event.detail);
    const cut = text.indexOf("\n");
    let header;
    try { header = JSON.parse(text.slice(0, cut)); } catch { return; }
    send(header?.cmd, text.slice(cut + 1)).then(
      (envelope) => reply({id: header.id}, envelope),
      (error) => reply({id: header.id, error: String(error)}, ""));
  });
})();)";

// In the pages' world of the top frame: what the pages call, as if the handler were theirs.
constexpr const char* kPageScript = R"((() => {
  const waiting = new Map();
  let last = 0;
  document.addEventListener("kivo-bridge-reply", (event) => {
    const text = String(event.detail);
    const cut = text.indexOf("\n");
    let header;
    try { header = JSON.parse(text.slice(0, cut)); } catch { return; }
    const call = waiting.get(header?.id);
    if (!call) return;
    waiting.delete(header.id);
    if ("error" in header) { call.reject(header.error); return; }
    const envelope = text.slice(cut + 1);
    try { call.resolve(JSON.parse(envelope)); } catch { call.resolve(envelope); }
  });
  const kivo = Object.freeze({
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const args = JSON.stringify(message?.args) ?? "null";
        const id = ++last;
        waiting.set(id, {resolve, reject});
        const header = JSON.stringify({id, cmd: message?.cmd});
        document.dispatchEvent(new CustomEvent("kivo-bridge-call", {detail: header + "\n" + args}));
      });
    },
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({messageHandlers: Object.freeze({kivo})}), writable: false, configurable: false});
})();)";

// The longest text one message carries from the shell to the page; longer replies go in parts.
constexpr std::size_t kReplyPartBytes = 512 * 1024;

constexpr const char* kNotReady = "应用尚未就绪，请稍后重试";
constexpr const char* kForeignFrame = "此页面无权调用本地程序";
constexpr const char* kMalformedMessage = "调用格式无效";

std::string refusal_envelope(const std::string& text) {
  app::Outcome out;
  out.kind = app::Outcome::Kind::refusal;
  out.text = text;
  return dump_json(out.envelope());
}

// The name under which the relay takes the shell's word that a pending call's outcome is ready.
constexpr const char* kReadyFunction = "__kivoBridgeReady";

// Hands one envelope to the page's Promise as its JSON text, which the page parses itself: a
// value made here would reach the page with its keys reordered.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Parts of at most kReplyPartBytes, cut between characters: each becomes a string of its own.
std::vector<std::string> reply_parts(std::string envelope) {
  std::vector<std::string> parts;
  if (envelope.size() <= kReplyPartBytes) {
    parts.push_back(std::move(envelope));
    return parts;
  }
  for (std::size_t start = 0; start < envelope.size();) {
    std::size_t end = std::min(start + kReplyPartBytes, envelope.size());
    while (end < envelope.size() && (static_cast<unsigned char>(envelope[end]) & 0xc0) == 0x80)
      --end;
    parts.push_back(envelope.substr(start, end - start));
    start = end;
  }
  return parts;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.emplace(data, size);
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  return out;
}

std::optional<std::size_t> index_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::size_t> out;
  if (jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (number >= 0 && number < 1e9)
      out = static_cast<std::size_t>(number);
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
  // A page that went away mid-call never sends the rest of its pieces.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED)
                       static_cast<Bridge*>(self)->forget_page();
                   }),
                   this);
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

void Bridge::forget_page() {
  pieces_.clear();
  replies_.clear();
  finished_.clear();
  ++pages_shown_;
}

// Every reply is made and returned here, while the view's handler runs: the view reads a reply
// in the script context it uses at that moment, which is the message's only until the view next
// turns idle. A value made later, in the context the message came in, would be read in another
// engine's context, and the view may have replaced its context meanwhile (after some seconds
// without messages). So a call the core does not answer at once is answered as pending; the
// relay asks for its outcome once the shell says it is ready.
void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);

  // The view only ever shows the app's origin (see the navigation policy); a message while it
  // shows anything else is refused.
  const char* shown = webkit_web_view_get_uri(view_);
  if (!shown || !is_app_uri(shown, app_origin_)) {
    webkit_script_message_reply_return_error_message(reply, kForeignFrame);
    return;
  }
  if (!jsc_value_is_object(message)) {
    answer(reply, context, refusal_envelope(kMalformedMessage));
    return;
  }
  if (std::optional<std::string> id = string_property(message, "reply")) {
    if (std::optional<std::size_t> part = index_property(message, "part"))
      answer_part(reply, context, *id, *part);
    else
      answer_finished(reply, context, *id);
    return;
  }
  // A long call comes as pieces {call, piece} and ends with {call, cmd, args}; a short one is
  // {cmd, args} alone.
  const std::optional<std::string> call = string_property(message, "call");
  if (std::optional<std::string> piece = string_property(message, "piece")) {
    if (!call) {
      answer(reply, context, refusal_envelope(kMalformedMessage));
      return;
    }
    pieces_[*call].push_back(std::move(*piece));
    answer(reply, context, "");
    return;
  }
  if (!dispatcher_) {
    answer(reply, context, refusal_envelope(kNotReady));
    return;
  }
  std::vector<std::string> arguments;
  if (auto earlier = call ? pieces_.extract(*call) : decltype(pieces_)::node_type{})
    arguments = std::move(earlier.mapped());
  std::optional<std::string> last = string_property(message, "args");
  if (!last)
    arguments.clear();
  arguments.push_back(last ? std::move(*last) : "null");
  const std::string command = string_property(message, "cmd").value_or("");

  const std::string id = std::to_string(++replies_made_);
  auto done = [this, id, page = pages_shown_](app::Outcome outcome) {
    on_main_thread([this, id, page, parts = reply_parts(dump_json(outcome.envelope()))]() mutable {
      finish(id, page, std::move(parts));
    });
  };
  answering_ = id;
  if (PluginOperations::is_operation(command)) {
    std::string whole;
    for (const std::string& piece : arguments)
      whole += piece;
    operations_->run(command, std::move(whole), std::move(done));
  } else {
    dispatcher_->dispatch(command, std::move(arguments), std::move(done));
  }
  answering_.clear();
  if (auto at_once = finished_.extract(id)) {
    answer_in_parts(reply, context, std::move(at_once.mapped()));
    return;
  }
  JSCValue* head = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* pending = jsc_value_new_string(context, id.c_str());
  jsc_value_object_set_property(head, "pending", pending);
  g_object_unref(pending);
  webkit_script_message_reply_return_value(reply, head);
  g_object_unref(head);
}

void Bridge::finish(const std::string& id, std::uint64_t page, std::vector<std::string> parts) {
  // The page that made the call is gone.
  if (page != pages_shown_)
    return;
  finished_.insert_or_assign(id, std::move(parts));
  if (id == answering_)
    return;
  const std::string script = std::string(kReadyFunction) + "(" + dump_json(ojson(id)) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void Bridge::answer_finished(WebKitScriptMessageReply* reply, JSCContext* context,
                             const std::string& id) {
  auto finished = finished_.extract(id);
  if (!finished) {
    answer(reply, context, refusal_envelope(kMalformedMessage));
    return;
  }
  answer_in_parts(reply, context, std::move(finished.mapped()));
}

void Bridge::answer_in_parts(WebKitScriptMessageReply* reply, JSCContext* context,
                             std::vector<std::string> parts) {
  if (parts.size() == 1) {
    answer(reply, context, parts.front());
    return;
  }
  const std::string id = std::to_string(++replies_made_);
  JSCValue* head = jsc_value_new_object(context, nullptr, nullptr);
  for (const auto& [name, property] :
       {std::pair{"part", jsc_value_new_string(context, parts.front().c_str())},
        std::pair{"parts", jsc_value_new_number(context, static_cast<double>(parts.size()))},
        std::pair{"reply", jsc_value_new_string(context, id.c_str())}}) {
    jsc_value_object_set_property(head, name, property);
    g_object_unref(property);
  }
  webkit_script_message_reply_return_value(reply, head);
  g_object_unref(head);
  parts.front().clear();
  replies_.emplace(id, LongReply{std::move(parts), 1});
}

void Bridge::answer_part(WebKitScriptMessageReply* reply, JSCContext* context,
                         const std::string& id, std::size_t part) {
  const auto waiting = replies_.find(id);
  if (waiting == replies_.end() || part == 0 || part >= waiting->second.parts.size()) {
    answer(reply, context, refusal_envelope(kMalformedMessage));
    return;
  }
  LongReply& long_reply = waiting->second;
  answer(reply, context, std::exchange(long_reply.parts[part], {}));
  if (++long_reply.given == long_reply.parts.size())
    replies_.erase(waiting);
}

}  // namespace kivo::platform
