#pragma once
// Making the web view: an environment, then a controller in the window, each asked of the SDK
// and answered in a completion handler. A data folder still held by another copy's browser
// process is tried again from a fresh environment for a few seconds; every other failure, and a
// lasting busy folder, ends in one verdict (start_failure.h), handed over from a posted task so
// that no dialog ever runs inside a completion handler. UI thread only.
#include <WebView2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/webview/com.h"
#include "platform/win32/webview/start_failure.h"

namespace mh::win32 {

// Runs a task on the UI thread after a wait (zero: as soon as the loop gets to it).
using RunLater = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

struct StartSeams {
  // Begins making an environment (in the window: the loader's
  // CreateCoreWebView2EnvironmentWithOptions with the data folder and the options).
  std::function<HRESULT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)> make_environment;
  // The window the web view goes into; null once it is gone.
  std::function<HWND()> window;
  RunLater later;
  std::wstring data_folder;  // for the texts
};

using StartReady = std::function<void(Com<ICoreWebView2Environment>, Com<ICoreWebView2Controller>)>;
using StartFailed = std::function<void(const StartVerdict&)>;

// Starts making the web view; `ready` runs when the controller is there (in the window still
// open), `failed` with a Silent or Report verdict otherwise. Exactly one of them runs.
void start_web_view(StartSeams seams, StartReady ready, StartFailed failed);

}  // namespace mh::win32
