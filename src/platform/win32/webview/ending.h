#pragma once
// The web view's part of ending the client (the user's close, a portable swap, an installer
// hand-off): the controller is closed and the end waits until the browser process has let go of
// the data folder, so that a successor started right now can open it, but never longer than a
// bound. UI thread only.
#include <WebView2.h>

#include <chrono>
#include <functional>

#include "platform/win32/webview/com.h"
#include "platform/win32/webview/web_view_start.h"

namespace mh::win32 {

// Below the installer hand-off's grace time (5 s), after which it ends the process itself.
inline constexpr std::chrono::milliseconds kBrowserExitBound{3000};

// Closes `controller` (either may be empty) and runs `ended` once: when `environment`'s browser
// process has exited, or when `bound` has passed, whichever comes first; at once (posted) when
// there is no environment whose exit could be awaited.
void close_and_await_browser_exit(Com<ICoreWebView2Controller> controller, Com<ICoreWebView2Environment> environment,
                                  std::chrono::milliseconds bound, const RunLater& later, std::function<void()> ended);

}  // namespace mh::win32
