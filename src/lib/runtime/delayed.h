#pragma once
// One-shot detached threads for the timed actions (side-file retry, deferred launcher navigation,
// restart and exit delays). Nothing joins or cancels them. A thread that cannot be made (the
// system is out of threads or memory) never throws back into the caller: each caller picks what
// happens instead by the function it calls.
#include <chrono>
#include <functional>

namespace mh::runtime {

// Runs an action after a delay. Stages that act later take one, so tests control time; production
// passes run_detached_after or run_detached_after_or_now.
using RunLater = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Runs `action` on a new detached thread after `delay`. Exceptions from `action` are swallowed.
// Returns false, and `action` never runs, when no thread can be made.
bool run_detached_after(std::chrono::milliseconds delay, std::function<void()> action) noexcept;

// As run_detached_after, but when no thread can be made `action` runs at once on the calling
// thread: for an action that must happen even without its delay (ending or restarting the
// process after an update).
void run_detached_after_or_now(std::chrono::milliseconds delay, std::function<void()> action) noexcept;

}  // namespace mh::runtime
