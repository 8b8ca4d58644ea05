/*
 * Sorts WebView2's process reports into the policy's own kinds and answers each with an action for
 * the window to carry out. The mapping keeps no state, but react judges a report by earlier ones,
 * so one policy object must see them all, in time order.
 */
#include "platform/win32/webview/process_failures.h"

namespace mh::win32 {

ProcessFailure process_failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return ProcessFailure::PageExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return ProcessFailure::PageUnresponsive;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return ProcessFailure::BrowserExited;
    default:  // a frame's, the GPU's or a helper's process: the runtime replaces them itself
      return ProcessFailure::Other;
  }
}

ProcessAction ProcessFailurePolicy::react(ProcessFailure failure, Clock::time_point at) {
  if (given_up_) return ProcessAction::None;
  switch (failure) {
    case ProcessFailure::PageExited:
      stuck_since_.reset();
      return ProcessAction::Reconnect;
    case ProcessFailure::PageUnresponsive:
      // On a fresh policy, reports at 0, 10, 20 and 30 s end in Reconnect; at 0, 10 and 26 s the
      // 16 s gap restarts the count at 26.
      if (!last_stuck_ || at - *last_stuck_ > kUnresponsiveGap) stuck_since_ = at;
      last_stuck_ = at;
      if (at - *stuck_since_ >= kUnresponsiveGrace) {
        stuck_since_.reset();
        last_stuck_.reset();
        return ProcessAction::Reconnect;
      }
      return ProcessAction::None;
    case ProcessFailure::BrowserExited:
      stuck_since_.reset();
      last_stuck_.reset();
      // Nothing clears rebuilt_, so a second loss gives up however much later it comes.
      if (!rebuilt_) {
        rebuilt_ = true;
        return ProcessAction::Rebuild;
      }
      given_up_ = true;
      return ProcessAction::GiveUp;
    case ProcessFailure::Other:
      break;
  }
  return ProcessAction::None;
}

}  // namespace mh::win32
