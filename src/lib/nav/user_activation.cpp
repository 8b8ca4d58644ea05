#include "lib/nav/user_activation.h"

namespace mh::nav {

void UserActivation::note_input(Clock::time_point at) { granted_at_ = at; }

bool UserActivation::take(Clock::time_point now) {
  // An input stamped after `now` (a caller's clock out of step) grants nothing.
  const bool granted = granted_at_ && now >= *granted_at_ && now - *granted_at_ <= kValidFor;
  granted_at_.reset();
  return granted;
}

}  // namespace mh::nav
