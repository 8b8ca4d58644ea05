#pragma once
// The gate for hand-offs to other programs (system browser, mail and phone handlers, downloads):
// a page may send the user elsewhere only right after the user's own click or key in the window,
// and once per such input. The shell notes input the display server delivered to the window
// (which no page can forge); every hand-off that is not the launcher's own takes one grant.
#include <chrono>
#include <optional>

namespace mh::nav {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;

  // How long one input stays good for one hand-off. Long enough for a click to go through the
  // page's script, a bridge call or a navigation and reach the shell (well under a second even on
  // a loaded machine); short enough that a page cannot keep a grant for later, when the user does
  // not expect one.
  static constexpr std::chrono::milliseconds kValidFor{1500};

  // A trusted click or key press in the window, at `at`. A newer input replaces an unused one:
  // inputs do not add up to several hand-offs.
  void note_input(Clock::time_point at);

  // Uses up the grant when one is pending and still valid at `now`; true if it was. Any call
  // uses it up, so a hand-off refused for another reason cannot leave a grant for the next one.
  bool take(Clock::time_point now);

 private:
  std::optional<Clock::time_point> granted_at_;
};

}  // namespace mh::nav
