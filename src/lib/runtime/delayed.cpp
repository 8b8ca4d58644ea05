#include "lib/runtime/delayed.h"

#include <thread>

namespace mh::runtime {

void run_detached_after(std::chrono::milliseconds delay, std::function<void()> action) {
  std::thread([delay, action = std::move(action)] {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    try {
      action();
    } catch (...) {
    }
  }).detach();
}

}  // namespace mh::runtime
