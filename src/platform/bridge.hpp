#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/dispatcher.hpp"
#include "platform/plugin_operations.hpp"

namespace kivo::platform {

// The one way the pages reach the core: the script message handler "kivo" registered with reply,
// so window.webkit.messageHandlers.kivo.postMessage({cmd, args}) gives the page a Promise of the
// reply envelope. The handler sits in a script world of its own and is relayed into the pages'
// world of the top frame only: a frame the page makes (sandboxed, srcdoc, another origin) has
// no handler and cannot reach the top frame's. Events come back through
// window.__kivoEmit(name, payload), which the pages define; window.__kivoMediaBase tells them
// where the loopback media server is.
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

  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  std::string app_origin_;
  app::Dispatcher* dispatcher_ = nullptr;
  PluginOperations* operations_ = nullptr;
};

// The script run at document start in the pages' world of the app's top frame.
std::string bridge_user_script(const std::string& media_base);

}  // namespace kivo::platform
