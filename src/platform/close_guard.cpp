#include "platform/close_guard.hpp"

namespace kivo::platform {
namespace {

// The pages register their pending saves behind this function; a page without it has none.
constexpr const char* kFlushScript =
    "if (typeof window.__kivoBeforeClose === 'function') await window.__kivoBeforeClose();";

}  // namespace

CloseGuard::CloseGuard(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

CloseGuard::~CloseGuard() {
  if (timer_)
    g_source_remove(timer_);
  if (flushing_) {
    g_cancellable_cancel(flushing_);
    g_object_unref(flushing_);
  }
}

gboolean CloseGuard::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* guard = static_cast<CloseGuard*>(self);
  // A second click while the page saves changes nothing: the bound still holds.
  if (guard->closing_)
    return TRUE;
  guard->closing_ = true;
  guard->flushing_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(guard->view_, kFlushScript, -1, nullptr, nullptr,
                                                 nullptr, guard->flushing_, on_flushed, guard);
  guard->timer_ = g_timeout_add(kWaitMs, on_timeout, guard);
  return TRUE;
}

void CloseGuard::on_flushed(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value)
    g_object_unref(value);
  // Cancelled means the guard gave up or is gone; it must not be touched then.
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (!cancelled)
    static_cast<CloseGuard*>(self)->close_now();
}

gboolean CloseGuard::on_timeout(gpointer self) {
  auto* guard = static_cast<CloseGuard*>(self);
  guard->timer_ = 0;
  guard->close_now();
  return G_SOURCE_REMOVE;
}

void CloseGuard::close_now() {
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  if (flushing_) {
    g_cancellable_cancel(flushing_);
    g_clear_object(&flushing_);
  }
  gtk_widget_destroy(window_);
}

}  // namespace kivo::platform
