/*
 * Hands a callable to GLib as a heap pointer: run_task calls it once and removes the source, and
 * drop_task frees it, run or not.
 */
#include "platform/main_thread.hpp"

#include <glib.h>

namespace kivo::platform {
namespace {

using Task = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void on_main_thread(std::move_only_function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)),
                             drop_task);
}

}  // namespace kivo::platform
