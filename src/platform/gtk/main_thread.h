#pragma once
// The one way code off the main thread reaches GTK and WebKit: queue a task on the main loop.
#include <functional>

namespace mh::gtk {

// Runs `task` on the default main context: at once when called there and the context is free,
// otherwise from the loop. Exceptions from `task` are swallowed.
void run_on_main(std::function<void()> task);

}  // namespace mh::gtk
