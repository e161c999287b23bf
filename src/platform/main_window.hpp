#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/app_config.hpp"
#include "platform/asset_scheme.hpp"
#include "platform/bridge.hpp"
#include "platform/close_guard.hpp"
#include "platform/gtk_platform.hpp"
#include "platform/page_files.hpp"

namespace kivo::platform {

// The window "main" with its one web view, the two schemes, the bridge and the navigation
// policy. The web view keeps its data (local storage with the login) in a 0700 folder of the
// app data root.
class MainWindow {
 public:
  MainWindow(const AppConfig& config, GtkPlatform& platform, const PageFiles& pages,
             bool automation);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The setup hook's part: the pages can reach the core from now on. Then the first page loads.
  void connect(state::AppState& state, app::Dispatcher& dispatcher, PluginOperations& operations,
               const std::string& media_base);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);

  const AppConfig& config_;
  GtkPlatform& platform_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<AssetScheme> assets_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<CloseGuard> close_guard_;
  state::AppState* state_ = nullptr;
};

}  // namespace kivo::platform
