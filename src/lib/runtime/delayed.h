#pragma once
// One-shot detached threads for the timed actions (side-file retry, deferred launcher navigation,
// restart and exit delays). Nothing joins or cancels them.
#include <chrono>
#include <functional>

namespace mh::runtime {

// Runs `action` on a new detached thread after `delay`. Exceptions are swallowed.
void run_detached_after(std::chrono::milliseconds delay, std::function<void()> action);

// Runs `action` on a new detached thread at once.
inline void run_detached(std::function<void()> action) {
  run_detached_after(std::chrono::milliseconds{0}, std::move(action));
}

}  // namespace mh::runtime
