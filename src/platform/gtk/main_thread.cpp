#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <atomic>

namespace mh::gtk {

namespace {

// Whether a loop has run and returned (and none runs now).
std::atomic<bool> loop_ended{false};

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

gboolean run_task(gpointer data) {
  if (!loop_ended) run_guarded(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> task) {
  if (loop_ended) return;
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    run_guarded(task);
    return;
  }
  // Never g_main_context_invoke: with no owner it runs the task on the calling thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), free_task);
  g_source_attach(source, main);
  g_source_unref(source);
}

MainLoopRun::MainLoopRun() { loop_ended = false; }
MainLoopRun::~MainLoopRun() { loop_ended = true; }

}  // namespace mh::gtk
