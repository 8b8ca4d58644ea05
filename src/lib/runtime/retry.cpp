/*
 * Makes one attempt up front and one after each pause, so empty `pauses` means a single try.
 */
#include "lib/runtime/retry.h"

namespace mh::runtime {

bool try_with_pauses(const std::function<bool()>& attempt, std::span<const std::chrono::milliseconds> pauses,
                     const Pause& pause) {
  if (attempt()) return true;
  for (const auto wait : pauses) {
    pause(wait);
    if (attempt()) return true;
  }
  return false;
}

}  // namespace mh::runtime
