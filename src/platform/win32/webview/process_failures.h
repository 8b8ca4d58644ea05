#pragma once
// What the window does when one of the web view's processes fails, as a plain policy over the
// reports the web view raises: the page's own process ended (the launcher's reconnect route
// replaces the error page), the page stopped answering (reported again every few seconds; only
// a page that stays stuck for about 30 s is replaced, so a busy machine keeps the user's page),
// or the browser process was lost (the web view is rebuilt once; a second loss is given up).
#include <WebView2.h>

#include <chrono>
#include <optional>

namespace mh::win32 {

enum class ProcessFailure { PageExited, PageUnresponsive, BrowserExited, Other };
enum class ProcessAction { None, Reconnect, Rebuild, GiveUp };

ProcessFailure process_failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

class ProcessFailurePolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kUnresponsiveGrace{30};
  // A longer silence between two reports means the page answered again in between.
  static constexpr std::chrono::seconds kUnresponsiveGap{15};

  ProcessAction react(ProcessFailure failure, Clock::time_point at);

 private:
  std::optional<Clock::time_point> stuck_since_, last_stuck_;
  bool rebuilt_ = false;
  bool given_up_ = false;
};

}  // namespace mh::win32
