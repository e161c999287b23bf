#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/dispatcher.hpp"
#include "platform/plugin_operations.hpp"

namespace kivo::platform {

// The one way the pages reach the core: the script message handler "kivo" registered with reply,
// so window.webkit.messageHandlers.kivo.postMessage({cmd, args}) gives the page a Promise of the
// reply envelope (parsed in the page from the core's JSON text, in the core's key order). The
// handler sits in a script world of its own and is relayed into the pages' world of the top frame
// only: a frame the page makes (sandboxed, srcdoc, another origin) has no handler and cannot reach
// the top frame's. Events come back through window.__kivoEmit(name, payload), which the pages
// define; window.__kivoMediaBase tells them where the loopback media server is.
class Bridge {
 public:
  static constexpr const char* kHandlerName = "kivo";

  Bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string app_origin);

  // From the setup hook on, calls reach the dispatcher, or the plug-in operations for their
  // names; before it they are refused.
  void connect(app::Dispatcher& dispatcher, PluginOperations& operations,
               const std::string& media_base);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  // A new page shows: what the old one left waiting goes.
  void forget_page();
  // On the main loop, a call's outcome: kept until the relay asks for it, which the page that
  // made the call is told to do unless the call is still being handled.
  void finish(const std::string& id, std::uint64_t page, std::vector<std::string> parts);
  void answer_finished(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& id);
  // A reply of one part as its text; of more as its first part, their count and an id by which
  // the relay asks for the others.
  void answer_in_parts(WebKitScriptMessageReply* reply, JSCContext* context,
                       std::vector<std::string> parts);
  void answer_part(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& id,
                   std::size_t part);

  struct LongReply {
    std::vector<std::string> parts;
    std::size_t given = 0;
  };

  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  std::string app_origin_;
  app::Dispatcher* dispatcher_ = nullptr;
  PluginOperations* operations_ = nullptr;
  // The arguments text of calls sent in pieces, by the relay's call id, until their last piece.
  std::unordered_map<std::string, std::vector<std::string>> pieces_;
  // Replies in parts, by id, until the relay has taken every part.
  std::unordered_map<std::string, LongReply> replies_;
  // Outcomes of calls, by pending id, until the relay asks for them.
  std::unordered_map<std::string, std::vector<std::string>> finished_;
  // The pending id of the call being handled, whose outcome may come while it is.
  std::string answering_;
  std::uint64_t replies_made_ = 0;
  // Counts the pages shown, so an outcome knows whether its page is still there.
  std::uint64_t pages_shown_ = 0;
};

// The script run at document start in the pages' world of the app's top frame.
std::string bridge_user_script(const std::string& media_base);

}  // namespace kivo::platform
