/*
 * Sets up the state folder, dispatcher, updater and content manager in the constructor, and leaves
 * the web view, bridge and offscreen window to show(). show() then runs the default main context
 * itself until the blank page has loaded, so it has to be called where GTK may be used.
 */
#include "bridge_view.hpp"

#include <unistd.h>

namespace kivo::testkit {

constexpr const char* kAppOrigin = "kivo://localhost";

// The process id keeps test processes that run at the same time out of each other's folder; two
// views of the same name in one process would share it.
BridgeView::BridgeView(const std::string& name)
    : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
      state_(root_),
      dispatcher_(state_, platform_),
      // Without a key, updates are off: the operations are there only as the bridge needs them.
      updater_(platform::updater::UpdaterSettings{}, std::nullopt),
      operations_(updater_, platform_),
      content_(webkit_user_content_manager_new()) {}

BridgeView::~BridgeView() {
  // window_ and view_ are still null when show() was never called.
  if (window_)
    gtk_widget_destroy(window_);
  if (view_)
    g_object_unref(view_);
  g_object_unref(content_);
  std::filesystem::remove_all(root_);
}

void BridgeView::show() {
  // Sinking the floating reference gives this object its own, so view_ stays valid after the
  // window that contains it is destroyed.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr)));
  bridge_ = std::make_unique<platform::Bridge>(content_, view_, kAppOrigin);
  bridge_->connect(dispatcher_, operations_, "http://127.0.0.1:9/media");
  window_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  bool loaded = false;
  const gulong on_load = g_signal_connect(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
        if (event == WEBKIT_LOAD_FINISHED)
          *static_cast<bool*>(done) = true;
      }),
      &loaded);
  // The base address gives the inline page the same origin that the bridge was given as
  // kAppOrigin.
  webkit_web_view_load_html(view_, "<!doctype html><title>bridge</title>", "kivo://localhost/");
  while (!loaded)
    g_main_context_iteration(nullptr, TRUE);
  // The handler writes to a local variable, so it must be gone before this method returns.
  g_signal_handler_disconnect(view_, on_load);
}

}  // namespace kivo::testkit
