#pragma once
// What the web view is told of its window's messages: invisible while the window is minimised
// (and visible again after), the window's moves (so its pop-ups, select lists and input-method
// candidates open where the window now is), and the keyboard focus whenever the window gets it or
// becomes active (so typing reaches the page at start and after Alt+Tab). Its bounds are the
// window's own to set. UI thread only.
#include <WebView2.h>

namespace mh::win32 {

void tell_web_view(ICoreWebView2Controller* controller, UINT message, WPARAM wparam);

// Moves the keyboard focus into the web view, as after the user's own click.
void focus_web_view(ICoreWebView2Controller* controller);

}  // namespace mh::win32
