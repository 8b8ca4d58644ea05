#include "platform/win32/webview/wiring.h"

#include <moonharbor/scripts/link_click_webview.h>
#include <moonharbor/scripts/page_api_webview.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>

#include "lib/commands/dispatch.h"
#include "lib/commands/facilities.h"
#include "lib/nav/history.h"
#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"
#include "platform/win32/text.h"
#include "platform/win32/webview/com.h"

namespace mh::win32 {

namespace {

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page API script sends "<id>:<call text>"; the link-click script sends the call text alone.
struct Numbered {
  nlohmann::json id;  // null: nothing to answer to
  std::wstring_view call;
};

Numbered split_number(std::wstring_view message) {
  const auto colon = message.find(L':');
  if (colon == 0 || colon == std::wstring_view::npos || colon > 15) return {nullptr, message};
  std::int64_t id = 0;
  for (wchar_t c : message.substr(0, colon)) {
    if (c < L'0' || c > L'9') return {nullptr, message};
    id = id * 10 + (c - L'0');
  }
  return {id, message.substr(colon + 1)};
}

std::wstring header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return widen(block);
}

template <typename F>
auto weak_body(const std::shared_ptr<WebViewWiring>& self, F body) {
  return [weak = std::weak_ptr<WebViewWiring>(self), body](auto*, auto* args) -> HRESULT {
    auto alive = weak.lock();
    if (!alive || !args) return S_OK;
    return body(*alive, args);
  };
}

}  // namespace

std::string sender_origin(std::string_view source) {
  std::string origin = nav::origin_of(source);
  return origin.empty() ? "null" : origin;
}

nav::LoadFailure load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
      return nav::LoadFailure::Network;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return nav::LoadFailure::Tls;
    default:
      return nav::LoadFailure::Other;
  }
}

WebViewWiring::WebViewWiring(ICoreWebView2* view, ICoreWebView2Environment* environment, WebViewHooks hooks)
    : view_(view), environment_(environment), hooks_(std::move(hooks)) {}

HRESULT WebViewWiring::attach() {
  if (!view_ || !environment_) return E_POINTER;
  auto self = shared_from_this();
  HRESULT result = S_OK;
  auto keep_first_failure = [&result](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  };
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
  keep_first_failure(view_->AddScriptToExecuteOnDocumentCreated(widen(scripts::kPageApiWebView).c_str(), added.get()));
  if (hooks_.link_clicks)
    keep_first_failure(
        view_->AddScriptToExecuteOnDocumentCreated(widen(scripts::kLinkClickWebView).c_str(), added.get()));

  EventRegistrationToken token{};
  const std::wstring filter = widen(std::string(nav::kLauncherOrigin) + "/*");
  keep_first_failure(view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
  keep_first_failure(view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          weak_body(self,
                    [](WebViewWiring& w, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      return w.on_resource_requested(args);
                    }))
          .get(),
      &token));

  // NavigationStarting is the main frame's alone (frames raise FrameNavigationStarting, which is
  // left to them), so every decision here is the window's own, those for the window only too.
  if (hooks_.guard)
    keep_first_failure(view_->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            weak_body(self,
                      [](WebViewWiring& w, ICoreWebView2NavigationStartingEventArgs* args) {
                        return w.on_navigation_starting(args);
                      }))
            .get(),
        &token));

  // A window load of an official server that reached no server brings the launcher back.
  keep_first_failure(view_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          weak_body(self,
                    [](WebViewWiring& w, ICoreWebView2NavigationCompletedEventArgs* args) {
                      return w.on_navigation_completed(args);
                    }))
          .get(),
      &token));

  // The window is the only one: a page's request for another opens nothing (links meant for a new
  // window reach the system browser through the link-click script instead).
  keep_first_failure(
      view_->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                        IID_ICoreWebView2NewWindowRequestedEventHandler,
                                        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                          return args ? args->put_Handled(TRUE) : S_OK;
                                        })
                                        .get(),
                                    &token));

  keep_first_failure(view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          weak_body(self, [](WebViewWiring& w,
                             ICoreWebView2WebMessageReceivedEventArgs* args) { return w.on_web_message(args); }))
          .get(),
      &token));

  // A page's window.close() asks the host; the client is closed by its user only, so the request
  // is answered by doing nothing.
  keep_first_failure(view_->add_WindowCloseRequested(
      make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                                                  [](ICoreWebView2*, IUnknown*) { return S_OK; })
          .get(),
      &token));

  auto view4 = Com<ICoreWebView2>::share(view_).query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!view4) {
    keep_first_failure(E_NOINTERFACE);
  } else {
    keep_first_failure(view4->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            weak_body(self, [](WebViewWiring& w,
                               ICoreWebView2DownloadStartingEventArgs* args) { return w.on_download_starting(args); }))
            .get(),
        &token));
  }
  return result;
}

void WebViewWiring::detach() {
  view_ = nullptr;
  environment_ = nullptr;
}

std::string WebViewWiring::current_origin() const {
  if (!view_) return "null";
  return sender_origin(narrow(take_co_string([this](LPWSTR* out) { return view_->get_Source(out); })));
}

HRESULT WebViewWiring::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!environment_ || !hooks_.serve) return S_OK;
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  const std::string uri = narrow(take_co_string([&](LPWSTR* out) { return request->get_Uri(out); }));
  const AssetResponse response = hooks_.serve(uri);
  Com<IStream> stream(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()), static_cast<UINT>(response.body.size())));
  if (!stream) return E_OUTOFMEMORY;
  Com<ICoreWebView2WebResourceResponse> reply;
  const HRESULT made =
      environment_->CreateWebResourceResponse(stream.get(), response.status, widen(response.reason).c_str(),
                                              header_block(response.headers).c_str(), reply.put());
  if (FAILED(made)) return made;
  return args->put_Response(reply.get());
}

HRESULT WebViewWiring::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = narrow(take_co_string([&](LPWSTR* out) { return args->get_Uri(out); }));
  // The window still shows the document the navigation leaves (the source changes once the new
  // one commits).
  const std::string shown = view_ ? narrow(take_co_string([this](LPWSTR* out) { return view_->get_Source(out); })) : "";
  if (refused_history_move(args, shown, uri)) return args->put_Cancel(TRUE);
  if (UINT64 id = 0; SUCCEEDED(args->get_NavigationId(&id))) navigations_[id] = uri;
  BOOL redirected = FALSE;
  if (FAILED(args->get_IsRedirected(&redirected))) redirected = FALSE;
  const auto decision = nav::decide_navigation(
      uri,
      {.shown_document = shown, .official_origins = hooks_.official_origins, .server_redirect = redirected != FALSE});
  if (decision.allow) return S_OK;
  const HRESULT cancelled = args->put_Cancel(TRUE);
  if (hooks_.follow_up) hooks_.follow_up(decision);
  return cancelled;
}

bool WebViewWiring::refused_history_move(ICoreWebView2NavigationStartingEventArgs* args, const std::string& shown,
                                         const std::string& uri) {
  // Runtimes before the navigation kind cannot tell a history move from a new navigation.
  auto kinded =
      Com<ICoreWebView2NavigationStartingEventArgs>::share(args).query<ICoreWebView2NavigationStartingEventArgs3>(
          IID_ICoreWebView2NavigationStartingEventArgs3);
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  if (!kinded || FAILED(kinded->get_NavigationKind(&kind)) || kind != COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD)
    return false;
  // The web view names no entry between the two.
  const std::string passed[] = {shown, uri};
  return !nav::history_move_allowed(passed);
}

HRESULT WebViewWiring::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id))) return S_OK;
  const auto started = navigations_.find(id);
  if (started == navigations_.end()) return S_OK;
  const std::string uri = std::move(started->second);
  navigations_.erase(started);
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_IsSuccess(&success)) || success || FAILED(args->get_WebErrorStatus(&status))) return S_OK;
  // NavigationCompleted is the main frame's alone, like NavigationStarting.
  const auto route = nav::launcher_after_failed_load(
      {.main_frame = true, .uri = uri, .failure = load_failure_of(status)}, hooks_.official_origins);
  if (route.empty() || !view_) return S_OK;
  return view_->Navigate(widen(route).c_str());
}

HRESULT WebViewWiring::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the document the web view says sent the message, never what the page wrote.
  const std::string origin = sender_origin(narrow(take_co_string([&](LPWSTR* out) { return args->get_Source(out); })));
  LPWSTR raw = nullptr;
  const HRESULT as_text = args->TryGetWebMessageAsString(&raw);
  std::wstring message = SUCCEEDED(as_text) && raw ? raw : L"";
  if (raw) CoTaskMemFree(raw);
  if (FAILED(as_text)) return S_OK;  // not one of the bridge's messages, which are all texts
  const auto [id, call_text] = split_number(message);

  // Every call gets exactly one answer; until then it counts against what may be in flight.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto reply = [self = weak_from_this(), post = hooks_.post_to_ui, origin, id = id, answered,
                length = call_text.size()](commands::Reply result) {
    if (answered->exchange(true)) return;
    auto deliver = [self, origin, id, length, result = std::move(result)] {
      auto alive = self.lock();
      if (!alive) return;
      alive->calls_in_flight_ -= 1;
      alive->length_in_flight_ -= length;
      alive->post_reply(origin, id, result);
    };
    if (post)
      post(std::move(deliver));
    else
      deliver();
  };
  // The page world can post anything, so the limits the Linux bridge keeps in its isolated world
  // are kept here, with its texts.
  if (call_text.size() > kMaxCallLength) return post_refusal(origin, id, kTooLarge);
  if (calls_in_flight_ >= kMaxCallsInFlight || length_in_flight_ + call_text.size() > kMaxLengthInFlight)
    return post_refusal(origin, id, kBusy);
  calls_in_flight_ += 1;
  length_in_flight_ += call_text.size();

  auto call = commands::parse_bridge_call(narrow(call_text), origin);
  if (!call) {
    reply(std::unexpected(commands::rejection_text(call.error())));
  } else if (!hooks_.bridge) {
    reply(std::unexpected(commands::command_not_found(call->name)));
  } else {
    hooks_.bridge(*call, std::move(reply));
  }
  return S_OK;
}

HRESULT WebViewWiring::post_refusal(const std::string& origin, const nlohmann::json& id, std::string_view text) {
  post_reply(origin, id, std::unexpected(std::string(text)));
  return S_OK;
}

void WebViewWiring::post_reply(const std::string& caller_origin, const nlohmann::json& id,
                               const commands::Reply& reply) {
  // A call without a number cannot be matched by the page; a reply for a document that has gone
  // in the meantime would reach the next one.
  if (!view_ || id.is_null() || current_origin() != caller_origin) return;
  nlohmann::json message{{"mh", "reply"}, {"id", id}, {"ok", reply.has_value()}};
  if (reply)
    message["value"] = *reply;
  else
    message["error"] = reply.error();
  view_->PostWebMessageAsJson(widen(to_json_text(message)).c_str());
}

void WebViewWiring::deliver_event(std::string_view name, const nlohmann::json& payload) {
  if (!view_) return;
  if (!commands::admit_facility(current_origin(), "event.listen")) return;
  const nlohmann::json message{{"mh", "event"}, {"event", std::string(name)}, {"payload", payload}};
  view_->PostWebMessageAsJson(widen(to_json_text(message)).c_str());
}

HRESULT WebViewWiring::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // Every download is approved with no dialog of the web view's; only its file may change, so that
  // it never replaces a file the user already has.
  const std::wstring proposed = take_co_string([&](LPWSTR* out) { return args->get_ResultFilePath(out); });
  if (hooks_.download_path && !proposed.empty()) {
    const auto chosen = hooks_.download_path(std::filesystem::path(proposed));
    if (chosen.empty()) return args->put_Cancel(TRUE);
    if (chosen.native() != proposed) args->put_ResultFilePath(chosen.c_str());
  }
  return args->put_Handled(TRUE);
}

}  // namespace mh::win32
