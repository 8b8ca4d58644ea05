#include "lib/runtime/delayed.h"

#include <memory>
#include <thread>

namespace mh::runtime {
namespace {

using SharedAction = std::shared_ptr<const std::function<void()>>;

void run_swallowing(const std::function<void()>& action) noexcept {
  try {
    if (action) action();
  } catch (...) {
  }
}

// Null when there is no memory for it; `action` is then left as it was (the allocation comes
// before the move).
SharedAction share(std::function<void()>& action) noexcept {
  try {
    return std::make_shared<const std::function<void()>>(std::move(action));
  } catch (...) {
    return nullptr;
  }
}

// The caller keeps its own reference, so the action outlives a thread that could not be made.
bool start(std::chrono::milliseconds delay, const SharedAction& action) noexcept {
  try {
    std::thread([delay, action] {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      run_swallowing(*action);
    }).detach();
    return true;
  } catch (...) {
    // std::system_error when the system has no thread to give, std::bad_alloc without memory.
    return false;
  }
}

}  // namespace

bool run_detached_after(std::chrono::milliseconds delay, std::function<void()> action) noexcept {
  auto shared = share(action);
  return shared && start(delay, shared);
}

void run_detached_after_or_now(std::chrono::milliseconds delay, std::function<void()> action) noexcept {
  auto shared = share(action);
  if (!shared)
    run_swallowing(action);
  else if (!start(delay, shared))
    run_swallowing(*shared);
}

}  // namespace mh::runtime
