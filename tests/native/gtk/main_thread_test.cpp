// run_on_main: the one hop from a worker to the main loop. Work must run on the main thread or
// not at all, since WebKit and GTK may be touched there only.
#include "platform/gtk/main_thread.h"

#include <atomic>
#include <thread>

#include "gtk_test_support.h"

namespace {

using mh::gtk::MainLoopRun;
using mh::gtk::run_on_main;

// Runs a loop on this thread until a queued task quits it, or a few seconds pass.
void run_loop_until_quit(GMainLoop* loop) {
  const guint limit = g_timeout_add_seconds(
      5,
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  if (GSource* source = g_main_context_find_source_by_id(nullptr, limit)) g_source_destroy(source);
}

void drain_main_context() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Broken if a worker's task ran on the worker: queued before the loop iterates or while it runs,
// it must wait for the main thread.
TEST(RunOnMain, AWorkersTaskRunsOnTheMainThreadOnceTheLoopRuns) {
  const auto main_thread = std::this_thread::get_id();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id ran_on;
  {
    MainLoopRun marked;
    // Queued before the loop iterates: nobody owns the main context yet.
    std::thread([&] {
      run_on_main([&] {
        ran_on = std::this_thread::get_id();
        g_main_loop_quit(loop);
      });
    }).join();
    EXPECT_EQ(ran_on, std::thread::id()) << "the task ran before the loop";
    run_loop_until_quit(loop);
  }
  g_main_loop_unref(loop);
  EXPECT_EQ(ran_on, main_thread);
}

// Broken if work queued during exit, after the loop has returned, ran on the thread that queued
// it (GLib runs it on the caller when no thread owns the main context) or ran at all.
TEST(RunOnMain, WorkQueuedAfterTheLoopEndedIsDropped) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    MainLoopRun marked;
    g_idle_add(
        +[](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    run_loop_until_quit(loop);
  }
  g_main_loop_unref(loop);

  std::atomic<int> ran{0};
  std::thread([&] { run_on_main([&] { ++ran; }); }).join();
  run_on_main([&] { ++ran; });
  drain_main_context();
  EXPECT_EQ(ran, 0);
}

}  // namespace

MH_GTK_TEST_MAIN()
