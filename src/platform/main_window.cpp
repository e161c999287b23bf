/*
 * Builds the program's window around one web view and decides where its pages may navigate. The
 * constructor prepares the storage folders, web context, page schemes, settings, view and bridge,
 * then the GTK window, but loads nothing. connect() supplies the application state and only then
 * loads the first page. From there WebKit's signals drive the static handlers, which get the
 * MainWindow back through their user-data pointer. Destroying the GTK window ends the main loop.
 */
#include "platform/main_window.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/navigation.hpp"
#include "platform/page_scheme.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Created 0700 and kept so, whatever the umask made of an older folder.
fs::path private_folder(const fs::path& path) {
  // With the error code a failure to create the folder does not throw; the path is returned either
  // way.
  std::error_code ec;
  fs::create_directories(path, ec);
  ::chmod(path.c_str(), 0700);
  return path;
}

}  // namespace

MainWindow::MainWindow(const AppConfig& config, GtkPlatform& platform, const PageFiles& pages,
                       bool automation)
    : config_(config), platform_(platform) {
  const fs::path data = private_folder(platform.app_data_dir() / "webview");
  const fs::path cache = private_folder(platform.app_cache_dir() / "webview");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the one from creation is given up here.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_automation_allowed(context_, automation);
  if (automation) {
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Both schemes are registered on the context before the view exists, so its first load already
  // finds them.
  register_page_scheme(context_, config.pages, pages);
  assets_ = std::make_unique<AssetScheme>(context_);

  content_ = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-write-console-messages-to-stdout", FALSE, "enable-back-forward-navigation-gestures",
      FALSE, nullptr);
  // Made with g_object_new because the context, content manager and automation flag can only be
  // given at construction. The flag goes with the context's automation setting above; both come
  // from the same argument.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  // A new widget starts with a floating reference. Sinking it makes this object an owner, so view_
  // outlives its removal from the window until the destructor lets go.
  g_object_ref_sink(view_);
  bridge_ = std::make_unique<Bridge>(content_, view_, config.pages.origin());

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // No new windows: a page's window.open or target=_blank goes through the policy above.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     // Null tells WebKit that no new view was made.
                     return nullptr;
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, config.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.window.width, config.window.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The driver ends its session by closing the view; that ends the program as closing the window.
  if (automation) {
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  }
  close_guard_ = std::make_unique<CloseGuard>(window_, view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  platform_.attach(GTK_WINDOW(window_), view_);
  gtk_widget_show_all(window_);
}

// The platform is detached first so that it no longer holds pointers to the window and view when
// the references go. The three released here are those the constructor took: the sunk one on the
// view and the creation ones on the other two.
MainWindow::~MainWindow() {
  platform_.attach(nullptr, nullptr);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

// Loading comes last: by then the asset scheme and bridge have what they need, and state_ is set
// for the load-started signal this load raises. With "index.html" as content the address is the
// origin plus "/"; with "about.html" it is the origin plus "/about.html".
void MainWindow::connect(state::AppState& state, app::Dispatcher& dispatcher,
                         PluginOperations& operations, const std::string& media_base) {
  state_ = &state;
  assets_->connect(state);
  bridge_->connect(dispatcher, operations, media_base);
  // The content page is the page of route "/"; the pages' router knows routes, not file names.
  const std::string start = config_.pages.origin() + "/" +
                            (config_.window.content == "index.html" ? "" : config_.window.content);
  webkit_web_view_load_uri(view_, start.c_str());
}

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit, as for response
// decisions. An address judged fit to show loads only as a navigation of the existing view. The
// same address asked for in a new window is ignored, and one meant for the opener is ignored here
// and passed to the platform.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<MainWindow*>(self);
  // Both decision types let through above are navigation policy decisions, so the cast holds for
  // either.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const Navigation verdict = navigation_for(target, window->config_.pages.origin(),
                                            webkit_navigation_action_is_user_gesture(action));
  if (verdict == Navigation::show && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == Navigation::hand_to_opener)
    (void)window->platform_.open_url(target);
  return TRUE;
}

// state_ is null until connect(), so a load before that has no sessions to invalidate.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // A reloaded page has to open its workspace again; running jobs keep their own copies.
  if (event == WEBKIT_LOAD_STARTED && window->state_)
    window->state_->invalidate_sessions();
}

// Runs when a driver opens a session. The application info has to be set inside this handler,
// since WebKit ignores it once the session is created; the session keeps its own reference, so the
// local one is released.
void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, window->config_.identity.product_name.c_str());
  // The driver reports it as the browser's version, so a test sees which program it drives.
  guint64 major = 0, minor = 0, micro = 0;
  // All three numbers must be read: "1.4.2" sets 1, 4 and 2, while "1.4" reads two and leaves the
  // version unset.
  if (std::sscanf(window->config_.identity.version.c_str(),
                  "%" G_GUINT64_FORMAT ".%" G_GUINT64_FORMAT ".%" G_GUINT64_FORMAT, &major, &minor,
                  &micro) == 3)
    webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver drives the one window there is.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<MainWindow*>(data)->view_;
                   }),
                   window);
}

}  // namespace kivo::platform
