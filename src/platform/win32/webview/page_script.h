#pragma once
// The script that gives every top-level document of the WebView2 window its `window.moonharbor`
// (invoke, listen, openUrl), over the web view's message channel (window.chrome.webview).
//
// WebView2 has no isolated script world: page scripts can post to the channel themselves. That
// is harmless because the native side never reads the sender from a message: it takes the
// message's source document from the web view. A call goes out as "<id>:<JSON text of {"kind",
// "name", "args"}>", so that the native side can answer its number even when it refuses the text
// unread (as the Linux bridge's isolated world does); replies come back as {"mh": "reply", "id",
// "ok", "value" | "error"} and native events as {"mh": "event", "event", "payload"}.
#include <string_view>

namespace mh::win32 {

extern const std::string_view kPageApiScript;

// How the URL-opening facility's link-click script sends its call: the text alone, with no
// number, since it awaits no answer.
inline constexpr std::string_view kLinkClickSend =
    "((channel, post) => (call) => post.call(channel, call))(window.chrome.webview, window.chrome.webview.postMessage)";

}  // namespace mh::win32
