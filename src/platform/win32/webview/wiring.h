#pragma once
// What the WebView2 window does with its web view's events: the launcher origin's assets, the
// navigation guard on the main frame, frames kept off the launcher, certificate errors, new-window
// requests, downloads, the script bridge over web messages, script close requests, and the
// browser's own features (settings, context menu, permissions) held to what the Linux window has.
// The web view and its environment come in as the SDK's COM interfaces, so the tests drive all of
// it through fakes of those; everything else comes in as the hooks below. UI thread only, like the
// web view itself.
#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commands/bridge_calls.h"
#include "lib/commands/channel_limits.h"
#include "lib/nav/guard.h"
#include "lib/nav/load_failure.h"
#include "platform/win32/webview/downloads.h"

namespace mh::win32 {

struct AssetResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // every header, Content-Type included
  std::string body;
};

struct WebViewHooks {
  // Answers a request under the launcher origin (the only requests the web view hands over).
  std::function<AssetResponse(std::string_view uri)> serve;
  // Whether the web view's developer tools may open (automation builds only).
  bool dev_tools = false;
  // Whether the navigation guard is on, the origins it trusts besides the launcher's, and what
  // runs after it cancels a navigation.
  bool guard = true;
  std::vector<std::string> official_origins;
  std::function<void(const nav::NavigationDecision&)> follow_up;
  // A call from the page; the call's origin is the message's source document's.
  commands::BridgeHandler bridge;
  // Whether the URL-opening facility's link-click script is added to every document.
  bool link_clicks = true;
  // Runs a task on the UI thread later (replies that workers send).
  std::function<void(std::function<void()>)> post_to_ui;
  // A navigation of the window that the web view says the user's gesture started (the window sees
  // no input the web view's own windows take): it lets the download it may become start.
  std::function<void()> user_navigated;
  // The window's downloads (none: every download is cancelled).
  std::shared_ptr<Downloads> downloads;
  // The window's title for the page it shows (app::window_title over `title`), set on each change
  // of that page.
  std::string title;
  std::function<void(const std::wstring&)> set_title;
};

// The origin of a message's source document as the sender check reads it: "null" for a document
// without one (about:blank, data:), which no check trusts.
std::string sender_origin(std::string_view source);

// A failed navigation's WebErrorStatus in the terms of nav::LoadFailure: no answer from the server
// is Network, a refused certificate Tls (answered by the certificate event itself); a cancelled
// navigation, an error page the server sent (its status reads "unknown") and what needs
// credentials are Other.
nav::LoadFailure load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status);

// Which entries of the web view's context menu stay, by their unlocalised names ("copy",
// "saveAs", ...): the clipboard ones, as the Linux window's menu has them.
std::vector<bool> clipboard_menu_entries(std::span<const std::wstring> names);

// What a page's permission request gets: denied without a prompt (camera, microphone, location,
// notifications, clipboard reads and the rest), as WebKitGTK denies every request nobody answers;
// only media playing by itself, for which there is no prompt, keeps the runtime's own rule.
COREWEBVIEW2_PERMISSION_STATE permission_answer(COREWEBVIEW2_PERMISSION_KIND kind);

// The web view side of one window. Construct on the UI thread, then attach().
class WebViewWiring : public std::enable_shared_from_this<WebViewWiring> {
 public:
  WebViewWiring(ICoreWebView2* view, ICoreWebView2Environment* environment, WebViewHooks hooks);
  WebViewWiring(const WebViewWiring&) = delete;
  WebViewWiring& operator=(const WebViewWiring&) = delete;

  // Sets the browser settings, adds the scripts, the launcher filter and every event handler; the
  // first failing call's result, S_OK when all took. `scripts_ready` runs once, later: with S_OK
  // when both scripts for new documents are in place (only then may the first document load),
  // else with the first failure the web view reported.
  HRESULT attach(std::function<void(HRESULT)> scripts_ready);
  // Sends a native event to the current document when that document may listen (the launcher).
  void deliver_event(std::string_view name, const nlohmann::json& payload);
  // Called when the window goes: later replies and events are dropped.
  void detach();

 private:
  HRESULT apply_settings();
  HRESULT add_scripts(std::function<void(HRESULT)> scripts_ready);
  HRESULT add_launcher_filter();
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  // A back or forward move that leaves, reaches or crosses a launcher page (nav::history).
  static bool refused_history_move(ICoreWebView2NavigationStartingEventArgs* args, const std::string& shown,
                                   const std::string& uri);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT note_main_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args);
  HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HRESULT on_source_changed();
  void post_reply(const std::string& caller_origin, const std::string& token, const nlohmann::json& id,
                  const commands::Reply& reply);
  HRESULT post_refusal(const std::string& origin, const std::string& token, const nlohmann::json& id,
                       std::string_view text);
  std::string current_origin() const;

  ICoreWebView2* view_;  // owned by the window; outlives the handlers it holds
  ICoreWebView2Environment* environment_;
  WebViewHooks hooks_;
  // The address of each window navigation under way, by its id, until it completes.
  std::map<UINT64, std::string> navigations_;
  // What waits for answers, in UTF-16 units of the call texts: numbered calls within the Linux
  // bridge's limits (its isolated world's), link clicks within their own. UI thread only.
  commands::InFlight calls_{commands::kBridgeCallLimits};
  commands::InFlight link_clicks_{commands::kLinkClickLimits};
  // The channel token of the latest call from the shown document: its native events carry it,
  // so that a document with another token (a later one of the same origin) drops them.
  std::string document_token_;
  // The main frame's latest navigation that went ahead: its origin (a certificate error there
  // sends the window to the reconnect route), and whether it asked for a launcher document, which
  // only the main frame may load.
  std::string main_navigation_origin_;
  bool launcher_document_due_ = false;
};

}  // namespace mh::win32
