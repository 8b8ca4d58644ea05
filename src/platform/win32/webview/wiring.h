#pragma once
// What the WebView2 window does with its web view's events: the launcher origin's assets, the
// navigation guard on the main frame, new-window requests, downloads, the script bridge over web
// messages, and script close requests. The web view and its environment come in as the SDK's COM
// interfaces, so the tests drive all of it through fakes of those; everything else comes in as
// the hooks below. UI thread only, like the web view itself.
#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commands/bridge_calls.h"
#include "lib/nav/guard.h"
#include "lib/nav/load_failure.h"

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
  // The file a download is written to, given the one the web view proposes.
  std::function<std::filesystem::path(const std::filesystem::path& proposed)> download_path;
};

// The origin of a message's source document as the sender check reads it: "null" for a document
// without one (about:blank, data:), which no check trusts.
std::string sender_origin(std::string_view source);

// A failed navigation's WebErrorStatus in the terms of nav::LoadFailure: no answer from the server
// is Network, a refused certificate Tls; a cancelled navigation, an error page the server sent
// (its status reads "unknown") and what needs credentials are Other.
nav::LoadFailure load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status);

// The web view side of one window. Construct on the UI thread, then attach().
class WebViewWiring : public std::enable_shared_from_this<WebViewWiring> {
 public:
  WebViewWiring(ICoreWebView2* view, ICoreWebView2Environment* environment, WebViewHooks hooks);
  WebViewWiring(const WebViewWiring&) = delete;
  WebViewWiring& operator=(const WebViewWiring&) = delete;

  // Adds the scripts, the launcher filter and every event handler; the first failing call's
  // result, S_OK when all took.
  HRESULT attach();
  // Sends a native event to the current document when that document may listen (the launcher).
  void deliver_event(std::string_view name, const nlohmann::json& payload);
  // Called when the window goes: later replies and events are dropped.
  void detach();

 private:
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  // A back or forward move that leaves, reaches or crosses a launcher page (nav::history).
  static bool refused_history_move(ICoreWebView2NavigationStartingEventArgs* args, const std::string& shown,
                                   const std::string& uri);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  void post_reply(const std::string& caller_origin, const nlohmann::json& id, const commands::Reply& reply);
  HRESULT post_refusal(const std::string& origin, const nlohmann::json& id, std::string_view text);
  std::string current_origin() const;

  // The Linux bridge's limits (its isolated world's), in UTF-16 units of a call's text: 4 Mi for
  // one call, and 64 calls or 8 Mi in flight at once, past which calls are refused until answers
  // come back.
  static constexpr std::size_t kMaxCallLength = 4u << 20;
  static constexpr std::size_t kMaxLengthInFlight = 8u << 20;
  static constexpr int kMaxCallsInFlight = 64;
  static constexpr std::string_view kTooLarge = "bridge message too large";
  static constexpr std::string_view kBusy = "too many bridge calls at once";

  ICoreWebView2* view_;  // owned by the window; outlives the handlers it holds
  ICoreWebView2Environment* environment_;
  WebViewHooks hooks_;
  // The address of each window navigation under way, by its id, until it completes.
  std::map<UINT64, std::string> navigations_;
  int calls_in_flight_ = 0;  // UI thread only, like the counts below
  std::size_t length_in_flight_ = 0;
};

}  // namespace mh::win32
