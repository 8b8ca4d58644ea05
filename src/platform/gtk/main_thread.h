#pragma once
// The one way code off the main thread reaches GTK and WebKit: queue a task on the main loop.
#include <functional>

namespace mh::gtk {

// Runs `task` on the main thread: at once when called there inside the loop, otherwise from the
// loop (queued before the loop starts, it runs once the loop runs). Once the loop has ended the
// task is dropped without running: no thread iterates the main context then, and GLib would run
// it on the caller, touching WebKit off the main thread. Exceptions from `task` are swallowed.
void run_on_main(std::function<void()> task);

// Marks the run of the main loop on the calling (main) thread: built right before the loop
// starts, destroyed when it has returned. Work queued after that is dropped.
class MainLoopRun {
 public:
  MainLoopRun();
  ~MainLoopRun();
  MainLoopRun(const MainLoopRun&) = delete;
  MainLoopRun& operator=(const MainLoopRun&) = delete;
};

}  // namespace mh::gtk
