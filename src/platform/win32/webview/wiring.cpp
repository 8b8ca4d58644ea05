#include "platform/win32/webview/wiring.h"

#include <moonharbor/scripts/link_click_webview.h>
#include <moonharbor/scripts/page_api_webview.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>

#include "lib/app/responses.h"
#include "lib/app/window_title.h"
#include "lib/commands/channel_limits.h"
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

// The page API script sends "<token>:<id>:<call text>", the token being its document's (32 hex
// digits, page_channel.js); the link-click script sends the call text alone.
struct Numbered {
  std::string token;
  nlohmann::json id;  // null: nothing to answer to
  std::wstring_view call;
};

constexpr std::size_t kTokenLength = 32;

Numbered split_number(std::wstring_view message) {
  const Numbered unnumbered{{}, nullptr, message};
  if (message.size() <= kTokenLength || message[kTokenLength] != L':') return unnumbered;
  std::string token;
  for (wchar_t c : message.substr(0, kTokenLength)) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return unnumbered;
    token += static_cast<char>(c);
  }
  const std::wstring_view rest = message.substr(kTokenLength + 1);
  const auto colon = rest.find(L':');
  if (colon == 0 || colon == std::wstring_view::npos || colon > 15) return unnumbered;
  std::int64_t id = 0;
  for (wchar_t c : rest.substr(0, colon)) {
    if (c < L'0' || c > L'9') return unnumbered;
    id = id * 10 + (c - L'0');
  }
  return {std::move(token), id, rest.substr(colon + 1)};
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

// A handler of event `Handler` that calls `member` of a live wiring with the event's arguments.
template <typename Handler, typename Args>
Com<Handler> member_handler(REFIID iid, const std::shared_ptr<WebViewWiring>& self,
                            HRESULT (WebViewWiring::*member)(Args*)) {
  return make_handler<Handler>(iid,
                               weak_body(self, [member](WebViewWiring& w, Args* args) { return (w.*member)(args); }));
}

// The first failure of a run of calls; S_OK while all took.
class FirstFailure {
 public:
  void operator()(HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result_)) result_ = hr;
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_ = S_OK;
};

AssetResponse forbidden() { return {403, "Forbidden", {{"Content-Type", "text/plain; charset=utf-8"}}, "Forbidden"}; }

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

std::vector<bool> clipboard_menu_entries(std::span<const std::wstring> names) {
  std::vector<bool> kept;
  for (const auto& name : names)
    kept.push_back(name == L"cut" || name == L"copy" || name == L"paste" || name == L"selectAll");
  return kept;
}

COREWEBVIEW2_PERMISSION_STATE permission_answer(COREWEBVIEW2_PERMISSION_KIND kind) {
  // Media playing by itself has no prompt of the runtime's: it keeps the runtime's own rule (muted
  // media may start, sound waits for the user), as WebKitGTK's does on Linux.
  if (kind == COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY) return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  return COREWEBVIEW2_PERMISSION_STATE_DENY;
}

WebViewWiring::WebViewWiring(ICoreWebView2* view, ICoreWebView2Environment* environment, WebViewHooks hooks)
    : view_(view), environment_(environment), hooks_(std::move(hooks)) {}

HRESULT WebViewWiring::attach(std::function<void(HRESULT)> scripts_ready) {
  if (!view_ || !environment_) return E_POINTER;
  // A runtime without the certificate event (before 1.0.1245) would show its own error page, from
  // which the user can go on to the page: the window is not built on such a runtime.
  auto view14 = Com<ICoreWebView2>::share(view_).query<ICoreWebView2_14>(IID_ICoreWebView2_14);
  if (!view14) return E_NOINTERFACE;
  auto self = shared_from_this();
  FirstFailure keep_first_failure;
  keep_first_failure(apply_settings());
  keep_first_failure(add_scripts(std::move(scripts_ready)));

  EventRegistrationToken token{};
  keep_first_failure(add_launcher_filter());
  keep_first_failure(view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          weak_body(self,
                    [](WebViewWiring& w, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      return w.on_resource_requested(args);
                    }))
          .get(),
      &token));

  // NavigationStarting is the main frame's alone (frames raise FrameNavigationStarting, below), so
  // every decision here is the window's own, those for the window only too.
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
  // After the guard, so that it sees what the guard decided.
  keep_first_failure(view_->add_NavigationStarting(
      member_handler<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler, self,
                                                                  &WebViewWiring::note_main_navigation)
          .get(),
      &token));
  keep_first_failure(view_->add_FrameNavigationStarting(
      member_handler<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler, self,
                                                                  &WebViewWiring::on_frame_navigation_starting)
          .get(),
      &token));
  keep_first_failure(
      view_->add_PermissionRequested(make_handler<ICoreWebView2PermissionRequestedEventHandler>(
                                         IID_ICoreWebView2PermissionRequestedEventHandler,
                                         [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                                           COREWEBVIEW2_PERMISSION_KIND kind{};
                                           if (!args || FAILED(args->get_PermissionKind(&kind))) return S_OK;
                                           return args->put_State(permission_answer(kind));
                                         })
                                         .get(),
                                     &token));
  // The certificate event, and the context menu event that trims the menu to its clipboard entries.
  keep_first_failure(view14->add_ServerCertificateErrorDetected(
      member_handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
          IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, self, &WebViewWiring::on_certificate_error)
          .get(),
      &token));
  keep_first_failure(view14->add_ContextMenuRequested(
      member_handler<ICoreWebView2ContextMenuRequestedEventHandler>(IID_ICoreWebView2ContextMenuRequestedEventHandler,
                                                                    self, &WebViewWiring::on_context_menu)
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

  // The title names the site of every page that is not the client's own, from the moment the
  // window shows it.
  keep_first_failure(view_->add_SourceChanged(
      make_handler<ICoreWebView2SourceChangedEventHandler>(
          IID_ICoreWebView2SourceChangedEventHandler,
          weak_body(self, [](WebViewWiring& w, ICoreWebView2SourceChangedEventArgs*) { return w.on_source_changed(); }))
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
  return keep_first_failure.result();
}

void WebViewWiring::detach() {
  view_ = nullptr;
  environment_ = nullptr;
}

std::string WebViewWiring::current_origin() const {
  if (!view_) return "null";
  return sender_origin(narrow(take_co_string([this](LPWSTR* out) { return view_->get_Source(out); })));
}

HRESULT WebViewWiring::apply_settings() {
  Com<ICoreWebView2Settings> settings;
  const HRESULT got = view_->get_Settings(settings.put());
  if (FAILED(got) || !settings) return FAILED(got) ? got : E_NOINTERFACE;
  FirstFailure keep_first_failure;
  // The web view's own browser features, which the Linux window does not have: developer tools
  // (a console on the trusted launcher is where "paste this" scams start), the status bar, zoom,
  // and the keys that print, save, find, zoom, reload or open other browser screens. Clipboard and
  // text editing keys stay: the web view never counts them among its browser keys.
  keep_first_failure(settings->put_AreDevToolsEnabled(hooks_.dev_tools ? TRUE : FALSE));
  keep_first_failure(settings->put_IsStatusBarEnabled(FALSE));
  keep_first_failure(settings->put_IsZoomControlEnabled(FALSE));
  auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3);
  keep_first_failure(keys ? keys->put_AreBrowserAcceleratorKeysEnabled(FALSE) : E_NOINTERFACE);
  return keep_first_failure.result();
}

HRESULT WebViewWiring::add_scripts(std::function<void(HRESULT)> scripts_ready) {
  // Both scripts must be in place before the first document is created, or it would run without
  // the bridge or the link clicks: the window learns when the web view has taken them all.
  struct Pending {
    int left;
    std::function<void(HRESULT)> ready;
  };
  std::vector<std::string_view> scripts{scripts::kPageApiWebView};
  if (hooks_.link_clicks) scripts.push_back(scripts::kLinkClickWebView);
  auto pending = std::make_shared<Pending>(Pending{static_cast<int>(scripts.size()), std::move(scripts_ready)});
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [pending](HRESULT error, LPCWSTR) {
        if (!pending->ready) return S_OK;
        if (FAILED(error) || --pending->left == 0) std::exchange(pending->ready, nullptr)(FAILED(error) ? error : S_OK);
        return S_OK;
      });
  for (auto script : scripts) {
    const HRESULT started = view_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added.get());
    if (FAILED(started)) {
      pending->ready = nullptr;  // the failure is attach()'s to report
      return started;
    }
  }
  return S_OK;
}

HRESULT WebViewWiring::add_launcher_filter() {
  // Every request for the launcher origin, of every kind; with runtimes that can say so, those of
  // frames of other origins and of workers too (the older filter sees only the main frame and its
  // same-origin frames). A request the filter missed would go out under a name that never
  // resolves, and fail.
  const std::wstring filter = widen(std::string(nav::kLauncherOrigin) + "/*");
  if (auto view22 = Com<ICoreWebView2>::share(view_).query<ICoreWebView2_22>(IID_ICoreWebView2_22))
    return view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  return view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

HRESULT WebViewWiring::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!environment_ || !hooks_.serve) return S_OK;
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  const std::string uri = narrow(take_co_string([&](LPWSTR* out) { return request->get_Uri(out); }));
  // A document request is the main frame's only when the main frame has just set out for the
  // launcher; any other (a frame, an object, another window's) is refused, as on Linux. Frames are
  // cancelled before they ask, so this is the second line.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  if (FAILED(args->get_ResourceContext(&context))) context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  bool refused = false;
  if (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT) {
    const bool main_frame = std::exchange(launcher_document_due_, false);
    refused = app::treat_response({.main_frame = main_frame, .uri = uri, .web_view_shows_type = true, .status = 200}) ==
              app::ResponseTreatment::Refuse;
  }
  const AssetResponse response = refused ? forbidden() : hooks_.serve(uri);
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
  // A refused certificate has had its answer from on_certificate_error already.
  const auto failure = load_failure_of(status);
  if (failure == nav::LoadFailure::Tls) return S_OK;
  // NavigationCompleted is the main frame's alone, like NavigationStarting.
  const auto route =
      nav::launcher_after_failed_load({.main_frame = true, .uri = uri, .failure = failure}, hooks_.official_origins);
  if (route.empty() || !view_) return S_OK;
  return view_->Navigate(widen(route).c_str());
}

HRESULT WebViewWiring::note_main_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  BOOL cancelled = FALSE;
  if (FAILED(args->get_Cancel(&cancelled))) cancelled = FALSE;
  if (cancelled) return S_OK;  // the window stays where it is
  BOOL by_user = FALSE;
  if (hooks_.user_navigated && SUCCEEDED(args->get_IsUserInitiated(&by_user)) && by_user) hooks_.user_navigated();
  const std::string uri = narrow(take_co_string([&](LPWSTR* out) { return args->get_Uri(out); }));
  main_navigation_origin_ = nav::origin_of(uri);
  launcher_document_due_ = nav::is_launcher_address(uri);
  return S_OK;
}

HRESULT WebViewWiring::on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  // Frames get the guard's rules that hold for frames as on Linux (the product's link scheme), and
  // never load the launcher: no page may frame it.
  const std::string uri = narrow(take_co_string([&](LPWSTR* out) { return args->get_Uri(out); }));
  bool refused = nav::is_launcher_address(uri);
  if (!refused && hooks_.guard) {
    const std::string shown =
        view_ ? narrow(take_co_string([this](LPWSTR* out) { return view_->get_Source(out); })) : "";
    BOOL redirected = FALSE;
    if (FAILED(args->get_IsRedirected(&redirected))) redirected = FALSE;
    const auto decision = nav::decide_navigation(
        uri,
        {.shown_document = shown, .official_origins = hooks_.official_origins, .server_redirect = redirected != FALSE});
    refused = !decision.allow && !decision.window_only;
  }
  return refused ? args->put_Cancel(TRUE) : S_OK;
}

HRESULT WebViewWiring::on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
  // Never continued, whatever the error, as WebKitGTK fails such a load on Linux. When it is the
  // window's own page (its origin is the main frame's latest navigation's), the window goes to the
  // launcher's reconnect route instead of the web view's error page; requests of other origins
  // just fail.
  const HRESULT cancelled = args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
  const std::string uri = narrow(take_co_string([&](LPWSTR* out) { return args->get_RequestUri(out); }));
  const std::string origin = nav::origin_of(uri);
  if (origin.empty() || origin != main_navigation_origin_) return cancelled;
  main_navigation_origin_.clear();  // one route per failed page, however many of its requests fail
  // An official server's page also tells the launcher not to enter that server again by itself.
  std::string route = nav::launcher_after_failed_load(
      {.main_frame = true, .uri = uri, .failure = nav::LoadFailure::Tls}, hooks_.official_origins);
  if (route.empty()) route = nav::launcher_address(nav::kRouteReconnect);
  auto reconnect = [self = weak_from_this(), route] {
    auto alive = self.lock();
    if (alive && alive->view_) alive->view_->Navigate(widen(route).c_str());
  };
  // Not from inside the event: the web view is still busy with the failing request.
  if (hooks_.post_to_ui)
    hooks_.post_to_ui(std::move(reconnect));
  else
    reconnect();
  return cancelled;
}

HRESULT WebViewWiring::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  Com<ICoreWebView2ContextMenuItemCollection> items;
  if (FAILED(args->get_MenuItems(items.put())) || !items) return args->put_Handled(TRUE);
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return args->put_Handled(TRUE);
  std::vector<std::wstring> names;
  for (UINT32 i = 0; i < count; ++i) {
    Com<ICoreWebView2ContextMenuItem> item;
    if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item)
      names.push_back(take_co_string([&](LPWSTR* out) { return item->get_Name(out); }));
    else
      names.emplace_back();
  }
  const auto kept = clipboard_menu_entries(names);
  bool any = false;
  for (UINT32 i = count; i-- > 0;) {
    if (kept[i])
      any = true;
    else if (FAILED(items->RemoveValueAtIndex(i)))
      return args->put_Handled(TRUE);  // a menu that could not be trimmed is not shown at all
  }
  return any ? S_OK : args->put_Handled(TRUE);
}

HRESULT WebViewWiring::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the document the web view says sent the message, never what the page wrote.
  const std::string origin = sender_origin(narrow(take_co_string([&](LPWSTR* out) { return args->get_Source(out); })));
  LPWSTR raw = nullptr;
  const HRESULT as_text = args->TryGetWebMessageAsString(&raw);
  std::wstring message = SUCCEEDED(as_text) && raw ? raw : L"";
  if (raw) CoTaskMemFree(raw);
  if (FAILED(as_text)) return S_OK;  // not one of the bridge's messages, which are all texts
  const auto [token, id, call_text] = split_number(message);
  if (!token.empty() && origin == current_origin()) document_token_ = token;
  // A call without a number is the link-click script's: its own, tighter limits, and only a link
  // click's shape is read from it.
  const bool link_click = id.is_null();

  // Every call gets exactly one answer; until then it counts against what may be in flight.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto reply = [self = weak_from_this(), post = hooks_.post_to_ui, origin, token = token, id = id, answered, link_click,
                length = call_text.size()](commands::Reply result) {
    if (answered->exchange(true)) return;
    auto deliver = [self, origin, token, id, link_click, length, result = std::move(result)] {
      auto alive = self.lock();
      if (!alive) return;
      (link_click ? alive->link_clicks_ : alive->calls_).release(length);
      alive->post_reply(origin, token, id, result);
    };
    if (post)
      post(std::move(deliver));
    else
      deliver();
  };
  // The page world can post anything, so the limits the Linux bridge keeps in its isolated world
  // are kept here, with its texts.
  if (auto admitted = (link_click ? link_clicks_ : calls_).admit(call_text.size()); !admitted)
    return post_refusal(origin, token, id, admitted.error());

  auto call = link_click ? commands::read_link_click(narrow(call_text), origin)
                         : commands::parse_bridge_call(narrow(call_text), origin);
  if (!call) {
    reply(std::unexpected(commands::rejection_text(call.error())));
  } else if (!hooks_.bridge) {
    reply(std::unexpected(commands::command_not_found(call->name)));
  } else {
    hooks_.bridge(*call, std::move(reply));
  }
  return S_OK;
}

HRESULT WebViewWiring::post_refusal(const std::string& origin, const std::string& token, const nlohmann::json& id,
                                    std::string_view text) {
  post_reply(origin, token, id, std::unexpected(std::string(text)));
  return S_OK;
}

void WebViewWiring::post_reply(const std::string& caller_origin, const std::string& token, const nlohmann::json& id,
                               const commands::Reply& reply) {
  // A call without a number cannot be matched by the page. A reply is not posted to a document of
  // another origin, and it carries the calling document's token, which a later document of the
  // same origin does not have (the web view cannot name the document a message goes to).
  if (!view_ || id.is_null() || current_origin() != caller_origin) return;
  nlohmann::json message{{"mh", "reply"}, {"token", token}, {"id", id}, {"ok", reply.has_value()}};
  if (reply)
    message["value"] = *reply;
  else
    message["error"] = reply.error();
  view_->PostWebMessageAsJson(widen(to_json_text(message)).c_str());
}

void WebViewWiring::deliver_event(std::string_view name, const nlohmann::json& payload) {
  if (!view_) return;
  if (!commands::admit_facility(current_origin(), "event.listen")) return;
  const nlohmann::json message{
      {"mh", "event"}, {"token", document_token_}, {"event", std::string(name)}, {"payload", payload}};
  view_->PostWebMessageAsJson(widen(to_json_text(message)).c_str());
}

HRESULT WebViewWiring::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  if (hooks_.downloads) return hooks_.downloads->starting(args);
  args->put_Handled(TRUE);
  return args->put_Cancel(TRUE);
}

HRESULT WebViewWiring::on_source_changed() {
  if (!view_ || !hooks_.set_title) return S_OK;
  const std::string source = narrow(take_co_string([this](LPWSTR* out) { return view_->get_Source(out); }));
  hooks_.set_title(widen(app::window_title(hooks_.title, source, hooks_.official_origins)));
  return S_OK;
}

}  // namespace mh::win32
