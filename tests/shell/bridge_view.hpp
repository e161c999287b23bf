#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatcher.hpp"
#include "platform/bridge.hpp"
#include "platform/plugin_operations.hpp"
#include "platform/updater/updater.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_platform.hpp"

namespace kivo::testkit {

// The program's bridge in the web view of an offscreen window, in front of a dispatcher whose
// commands the caller stands in for. Handlers of the caller's own go on `content()` before
// `show()`, which returns once a blank page of the app's origin is shown.
class BridgeView {
 public:
  // `name` names the state folder, made afresh under the temp folder and removed at the end.
  explicit BridgeView(const std::string& name);
  ~BridgeView();
  BridgeView(const BridgeView&) = delete;
  BridgeView& operator=(const BridgeView&) = delete;

  app::Dispatcher& dispatcher() { return dispatcher_; }
  WebKitUserContentManager* content() const { return content_; }
  WebKitWebView* view() const { return view_; }
  void show();

 private:
  std::filesystem::path root_;
  FakePlatform platform_;
  state::AppState state_;
  app::Dispatcher dispatcher_;
  platform::updater::Updater updater_;
  platform::PluginOperations operations_;
  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<platform::Bridge> bridge_;
};

}  // namespace kivo::testkit
