#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo::platform {

// Keeps a window open after its close button until the page has saved what the user typed, or
// until a time bound has passed, whichever comes first; then the window goes.
class CloseGuard {
 public:
  static constexpr guint kWaitMs = 3000;

  CloseGuard(GtkWidget* window, WebKitWebView* view);
  ~CloseGuard();
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

 private:
  static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_flushed(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_timeout(gpointer self);
  void close_now();

  GtkWidget* window_;
  WebKitWebView* view_;
  GCancellable* flushing_ = nullptr;
  guint timer_ = 0;
  bool closing_ = false;
};

}  // namespace kivo::platform
