#pragma once
// A few tries with pauses between, for a resource that may refuse one request for reasons of its
// own and take the next.
#include <chrono>
#include <functional>
#include <span>

namespace mh::runtime {

using Pause = std::function<void(std::chrono::milliseconds)>;

// Calls `attempt` until it succeeds, at most once more than there are pauses, and waits the next
// pause before each further try (never after the last). Whether a try succeeded.
bool try_with_pauses(const std::function<bool()>& attempt, std::span<const std::chrono::milliseconds> pauses,
                     const Pause& pause);

}  // namespace mh::runtime
