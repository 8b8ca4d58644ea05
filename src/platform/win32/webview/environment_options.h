#pragma once
// The options the WebView2 environment is created with: the SDK version the backend was built
// against, and the launcher scheme registered as a secure scheme with a host part, which only
// the launcher origin itself may request from (the launcher's module scripts are CORS requests).
#include <WebView2.h>

#include "platform/win32/webview/com.h"

namespace mh::win32 {

Com<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace mh::win32
