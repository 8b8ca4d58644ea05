#pragma once
// What the WebView2 window shell asks of the SDK's loader, as a seam: the window tests drive the
// shell itself (its window, loop, start and end) with fakes in the loader's place.
#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/webview_shell.h"

namespace mh::win32 {

struct WebViewLoader {
  // Whether a WebView2 runtime is installed.
  std::function<bool()> runtime_present;
  // Begins making an environment with its profile in `data_folder` (empty: the runtime's own
  // choice) and this backend's options.
  std::function<HRESULT(const std::wstring& data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>
      make_environment;
};

// The SDK's static loader.
WebViewLoader sdk_loader();

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services, WebViewLoader loader);

}  // namespace mh::win32
