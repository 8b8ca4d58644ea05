#pragma once
// The options the WebView2 environment is created with: the SDK version the backend was built
// against, and nothing else. The launcher needs no scheme of its own (its https origin is answered
// by the resource handler), and whatever goes into these options must match between two copies
// that share the profile folder, so the fewer the better.
#include <WebView2.h>

#include "platform/win32/webview/com.h"

namespace mh::win32 {

Com<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace mh::win32
