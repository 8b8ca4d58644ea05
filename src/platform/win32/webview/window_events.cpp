#include "platform/win32/webview/window_events.h"

namespace mh::win32 {

void focus_web_view(ICoreWebView2Controller* controller) {
  if (controller) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void tell_web_view(ICoreWebView2Controller* controller, UINT message, WPARAM wparam) {
  if (!controller) return;
  switch (message) {
    case WM_SIZE:
      // A hidden view lets the runtime throttle the page while nobody can see it; its bounds are
      // the window's to set, which may keep a strip of its own.
      controller->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
      break;
    case WM_MOVE:
    case WM_MOVING:
      controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      focus_web_view(controller);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) focus_web_view(controller);
      break;
    default:
      break;
  }
}

}  // namespace mh::win32
