/*
 * Plays the WebView2 runtime for the tests: the code under test registers its handlers and makes
 * its calls here, and the test raises the events and reads back what was recorded. Registrations
 * go through Registered, so a test raises an event by invoking the kept handlers with one of the
 * argument objects. Those objects carry data both ways: getters give out what the test put in, and
 * setters store the backend's answer in public fields. The browser environment makes controllers
 * and a controller gives out its web view, with completions running inside the call that asked for
 * them unless the test holds scripts back.
 */
#pragma once
// Fakes of the web view's COM objects for the wiring tests, over the bases generated from the
// SDK header (webview_fakes.h): a web view that keeps the handlers the backend registers and
// records what the backend asks of it, an environment that makes inspectable responses, and the
// argument objects of each event the tests raise.
#include <windows.h>

#include <shlwapi.h>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/webview/com.h"
#include "webview_fakes.h"

namespace mh::wintest {

using win32::Com;

// Gives out a string the way WebView2 getters do: a fresh CoTaskMemAlloc block that the caller
// must release with CoTaskMemFree. Each call allocates again, so a caller may free its copy
// without touching the fake's own text.
inline HRESULT co_text(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  // The range runs one past size() to take in the terminator that c_str() guarantees, which is why
  // the block has size() + 1 characters. Without it the caller would read past the end.
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// The handlers added for one event, raised as the web view does: each in the order added.
template <typename Handler>
struct Registered {
  // In order of registration. Nothing in this struct takes a handler out again, so its size is
  // also the number of registrations so far.
  std::vector<Com<Handler>> handlers;
  // Lets a test check that the backend subscribed to an event at all before raising it.
  explicit operator bool() const { return !handlers.empty(); }
  // Returns the struct itself so that a test can write `event->Invoke(...)` as if the event were a
  // single handler pointer, although the call reaches every handler kept.
  const Registered* operator->() const { return this; }
  template <typename Args>
  HRESULT Invoke(ICoreWebView2* sender, Args args) const {
    // A failing handler doesn't stop the later ones, and the first failure is what comes back.
    // With results S_OK, E_FAIL, E_INVALIDARG all three handlers run and the caller sees E_FAIL;
    // with no handlers the result is S_OK.
    HRESULT result = S_OK;
    for (const auto& handler : handlers) {
      const HRESULT hr = handler->Invoke(sender, args);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }
  // Shared body of the add_ methods. The token is the count after adding, so the first handler
  // gets 1 and the second 2, and no registration is given 0. A null token is accepted and just not
  // filled in.
  HRESULT keep(Handler* added, EventRegistrationToken* token) {
    handlers.push_back(Com<Handler>::share(added));
    if (token) token->value = static_cast<INT64>(handlers.size());
    return S_OK;
  }
};

// The browser settings as the web view starts with them (everything on), and what the backend set.
class FakeSettings final : public FakeICoreWebView2Settings3 {
 public:
  // Everything starts as TRUE, so a setting the backend must turn off shows as FALSE only if its
  // setter was really called.
  BOOL dev_tools = TRUE, status_bar = TRUE, zoom = TRUE, context_menus = TRUE, browser_keys = TRUE;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return set(dev_tools, value); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return set(status_bar, value); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return set(zoom, value); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override { return set(context_menus, value); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return set(browser_keys, value);
  }

 private:
  // Common body of the setters: the value lands in the public field the test reads, and the call
  // succeeds whatever the value is.
  static HRESULT set(BOOL& field, BOOL value) {
    field = value;
    return S_OK;
  }
};

// A web view of the newest interface the backend uses. `newest` makes it one of an older runtime,
// which answers no interface past ICoreWebView2_<newest>.
class FakeWebView final : public FakeICoreWebView2_22 {
 public:
  // Must be at least 4: QueryInterface looks up versions from newest + 1 on in a table that starts
  // at version 5. At 22 nothing is refused.
  int newest = 22;
  std::wstring source = L"about:blank";
  // What the backend passed in, in call order. Both filter methods append to `filters`, but only
  // the one with source kinds appends to `filter_sources`, so the two line up by index only when
  // every filter was added with kinds.
  std::vector<std::wstring> scripts, filters, posted_json, navigated;
  // The source kinds of each filter, when it was added with them (ICoreWebView2_22).
  std::vector<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> filter_sources;
  // Set: the scripts' completions wait here until the test runs them.
  bool hold_scripts = false;
  // Filled only while hold_scripts is set. The test invokes these itself to choose when, and with
  // what result, each script counts as registered.
  std::vector<Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> script_completions;
  Com<FakeSettings> settings{new FakeSettings};
  Registered<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Registered<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Registered<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Registered<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  Registered<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_error;
  Registered<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;
  Registered<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Registered<ICoreWebView2WebMessageReceivedEventHandler> web_message;
  Registered<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Registered<ICoreWebView2WindowCloseRequestedEventHandler> close_requested;
  Registered<ICoreWebView2DownloadStartingEventHandler> download_starting;
  Registered<ICoreWebView2SourceChangedEventHandler> source_changed;
  Registered<ICoreWebView2ProcessFailedEventHandler> process_failed;

  // Acts as an older runtime by refusing the interfaces newer than `newest` and leaving every
  // other request to the base. With newest = 20, the interfaces 21 and 22 give E_NOINTERFACE while
  // 20 and below are answered as usual, so the backend's fallback paths can be tested with the
  // same class.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // The order matters: version v sits at index v - 5, so the first entry is version 5 and the
    // eighteenth, index 17, is version 22. An entry added or moved must keep that relation, and
    // the loop's upper bound must match the last version.
    static const std::array<const IID*, 18> later{&IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,
                                                  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10,
                                                  &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13,
                                                  &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
                                                  &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19,
                                                  &IID_ICoreWebView2_20, &IID_ICoreWebView2_21, &IID_ICoreWebView2_22};
    for (int version = newest + 1; version <= 22; ++version) {
      // A null `object` skips this branch, which would write through it, and goes on to the base.
      // On refusal the out pointer is cleared, as COM requires of a failing QueryInterface.
      if (object && IsEqualIID(iid, *later[version - 5])) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
    }
    return FakeICoreWebView2_22::QueryInterface(iid, object);
  }
  // The caller receives a reference of its own and releases it, as for any COM getter; the AddRef
  // keeps the fake's own `settings` alive after that release. The getters below that hand out a
  // kept object do the same.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings.get()->AddRef();
    *out = settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return co_text(source, uri); }
  // Only records the address. No navigation event follows and `source` stays as it was; a test
  // that needs either sets it or raises it.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated.emplace_back(uri);
    return S_OK;
  }
  // By default the completion runs before this method returns, so the backend's continuation is
  // entered while its own call is still on the stack. Setting hold_scripts parks the completion
  // instead, which lets a test look at the state between asking and being answered.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    scripts.emplace_back(script);
    // The flag is looked at on each call, so a test can hold some scripts and let others complete
    // at once. Every completed script reports the same id, so ids can't tell scripts apart here.
    if (hold_scripts)
      script_completions.push_back(Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(done));
    else if (done)
      done->Invoke(S_OK, L"script");
    return S_OK;
  }
  // The resource context is dropped, so a test can check the address pattern but not the context
  // it was registered for.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filters.emplace_back(uri);
    return S_OK;
  }
  // Records the pattern in the same list as the older method, so checks on `filters` hold
  // whichever of the two the backend picked for the runtime version.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    filters.emplace_back(uri);
    filter_sources.push_back(kinds);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted_json.emplace_back(json);
    return S_OK;
  }
  // Like the add_ methods after it, this only stores the handler. Nothing is raised until the test
  // does so through the matching public field.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return navigation_completed.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    return frame_navigation_starting.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permission_requested.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(
      ICoreWebView2ServerCertificateErrorDetectedEventHandler* h, EventRegistrationToken* t) override {
    return certificate_error.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return context_menu.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resource_requested.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return web_message.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return close_requested.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return download_starting.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return source_changed.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed.keep(h, t);
  }
};

// Carries no data of its own: a backend handler learns the new address from the web view's
// get_Source, so the test sets `source` before raising the event.
class FakeSourceChanged final : public FakeICoreWebView2SourceChangedEventArgs {};

// A download's operation: its progress and end as the test sets them, raised to the handlers the
// backend registered; what the backend asked of it (cancels, handlers removed) is recorded.
class FakeDownloadOperation final : public FakeICoreWebView2DownloadOperation {
 public:
  // Read back by the backend through the getters below. The test sets `total` before the download
  // starts if the size should be known by then, as the disk reserve test does with 3 GiB.
  INT64 received = 0, total = 0;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  // `removed` counts both remove_ methods together, so a download whose two handlers were each
  // removed once shows 2.
  int cancels = 0, removed = 0;
  Registered<ICoreWebView2BytesReceivedChangedEventHandler> bytes_received;
  Registered<ICoreWebView2StateChangedEventHandler> state_changed;

  // The new count is stored before the handlers run because they are given no arguments and must
  // ask get_BytesReceived. `bytes` is the running total, not an increment: receive(1 << 20) and
  // then receive(2 << 20) means 2 MiB in all.
  void receive(INT64 bytes) {
    received = bytes;
    for (const auto& handler : bytes_received.handlers) handler->Invoke(this, nullptr);
  }
  // State and reason are both in place before the first handler runs, since a handler reads them
  // through the getters. A handler may call the remove_ methods or Cancel from inside this loop:
  // they only count, so the list being walked doesn't change.
  void end(COREWEBVIEW2_DOWNLOAD_STATE ended, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why) {
    state = ended;
    reason = why;
    for (const auto& handler : state_changed.handlers) handler->Invoke(this, nullptr);
  }

  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return bytes_received.keep(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* h,
                                             EventRegistrationToken* t) override {
    return state_changed.keep(h, t);
  }
  // Counts the call without looking at the token or dropping the handler, so a later receive()
  // still reaches it. Tests check the count rather than the silence.
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override {
    removed += 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override {
    removed += 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* out) override {
    *out = received;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* out) override {
    *out = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) override {
    *out = reason;
    return S_OK;
  }
  // Asking to cancel doesn't end the download: state and reason stay as they are until the test
  // calls end(), usually with the interrupted state and the reason for a user's cancel. That
  // leaves room to check what the backend does between the request and the end.
  HRESULT STDMETHODCALLTYPE Cancel() override {
    cancels += 1;
    return S_OK;
  }
};

// The kind is fixed at construction and is the one detail of the failure this object supplies
// itself.
class FakeProcessFailed final : public FakeICoreWebView2ProcessFailedEventArgs {
 public:
  explicit FakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A response as the backend built it: status, reason, the header block and the body's bytes.
class FakeResponse final : public FakeICoreWebView2WebResourceResponse {
 public:
  // Filled by FakeEnvironment when the backend asks for a response. The headers stay one block of
  // text, as the backend wrote them; use header() to read a single value.
  int status = 0;
  std::wstring reason, headers;
  std::string body;

  // The value of header `name` in the block, nullopt when it is not there.
  std::optional<std::string> header(const std::string& name) const {
    // Walks the block line by line. For "A: 1\r\nB: 2" and name "B", the first line ends at 4 and
    // doesn't match, the next starts at 6 and gives "2". The match is case-sensitive and needs
    // exactly one colon and space after the name; of two lines with the same name the first wins.
    const std::string block = win32::narrow(headers);
    std::size_t start = 0;
    while (start <= block.size()) {
      // find gives npos on a last line without a line break, and min turns that into the end of
      // the block, so the final header is read too.
      const auto end = std::min(block.find("\r\n", start), block.size());
      const std::string line = block.substr(start, end - start);
      // rfind with position 0 can only match at the start of the line, so a name that appears
      // inside another header's value is not taken for it.
      if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
      // Steps over the two characters of the line break. After the last line this puts start
      // beyond the block's size, which ends the loop.
      start = end + 2;
    }
    return std::nullopt;
  }
};

class FakeEnvironment final : public FakeICoreWebView2Environment {
 public:
  // Copies everything out of the arguments at once, so the test can inspect the response after the
  // backend has released its stream and strings.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    // No reference is kept here: the new object belongs to the caller, which is why it goes out
    // without an AddRef.
    auto* response = new FakeResponse;
    response->status = status;
    // A std::wstring must not be built from a null pointer, so a missing reason or header block
    // becomes empty text.
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    char chunk[4096];
    ULONG read = 0;
    // Reads on from the stream's current position until a read brings nothing; a body of 5000
    // bytes arrives as 4096, then 904, then 0. The `read > 0` test is needed because a stream at
    // its end may still report success. A null stream gives an empty body.
    while (content && SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0)
      response->body.append(chunk, read);
    *out = response;
    return S_OK;
  }
};

class FakeRequest final : public FakeICoreWebView2WebResourceRequest {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }

 private:
  std::wstring uri_;
};

// One request for a resource as the backend's handler sees it. The test builds it with an address,
// raises the event with it, then looks at `response` to see whether and how the backend answered.
class FakeResourceRequested final : public FakeICoreWebView2WebResourceRequestedEventArgs {
 public:
  explicit FakeResourceRequested(std::wstring uri,
                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)
      : context_(context), request_(new FakeRequest(std::move(uri))) {}
  // Set only by put_Response, so it stays empty when the backend leaves the request to the web
  // view.
  Com<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_.get()->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = Com<ICoreWebView2WebResourceResponse>::share(r);
    return S_OK;
  }
  // The cast is right only for a response made by FakeEnvironment, whose concrete type is
  // FakeResponse. Check that a response was set before reading through the result.
  FakeResponse* built() const { return static_cast<FakeResponse*>(response.get()); }

 private:
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Com<FakeRequest> request_;
};

// The constructor fixes what the web view would report about the navigation; `by_user` is set
// afterwards when needed, and `cancel` holds the backend's verdict once the handlers have run. To
// pair a start with its end, give FakeNavigationCompleted the same id.
class FakeNavigationStarting final : public FakeICoreWebView2NavigationStartingEventArgs3 {
 public:
  FakeNavigationStarting(std::wstring uri, BOOL redirected,
                         COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, UINT64 id = 1)
      : uri_(std::move(uri)), redirected_(redirected), kind_(kind), id_(id) {}
  BOOL cancel = FALSE, by_user = FALSE;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = by_user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  // Reads the same field put_Cancel writes, so a handler sees a cancel made by one that ran before
  // it.
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }

 private:
  std::wstring uri_;
  BOOL redirected_;
  COREWEBVIEW2_NAVIGATION_KIND kind_;
  UINT64 id_;
};

// All three values are given independently, so the test must keep them consistent, for instance a
// failed navigation with FALSE and a matching error status.
class FakeNavigationCompleted final : public FakeICoreWebView2NavigationCompletedEventArgs {
 public:
  FakeNavigationCompleted(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id_(id), success_(success), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class FakePermissionRequest final : public FakeICoreWebView2PermissionRequestedEventArgs {
 public:
  explicit FakePermissionRequest(COREWEBVIEW2_PERMISSION_KIND kind) : kind_(kind) {}
  // Stays at the default state unless the backend decides, so a test can tell a request left to
  // the web view from one allowed or denied.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

class FakeCertificateError final : public FakeICoreWebView2ServerCertificateErrorDetectedEventArgs {
 public:
  explicit FakeCertificateError(std::wstring uri) : uri_(std::move(uri)) {}
  // Empty until put_Action is called, which keeps "the backend said nothing" distinct from every
  // action it can choose.
  std::optional<COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION> action;
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* uri) override { return co_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override {
    action = value;
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeMenuItem final : public FakeICoreWebView2ContextMenuItem {
 public:
  explicit FakeMenuItem(std::wstring name) : name(std::move(name)) {}
  const std::wstring name;
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return co_text(name, out); }
};

// The menu's live list: the backend removes entries from it, and the test reads what remains with
// names().
class FakeMenuItems final : public FakeICoreWebView2ContextMenuItemCollection {
 public:
  std::vector<Com<FakeMenuItem>> items;
  explicit FakeMenuItems(const std::vector<std::wstring>& names) {
    for (const auto& name : names) items.emplace_back(new FakeMenuItem(name));
  }
  // Keeps the menu's order, so a test can compare the remaining entries and their sequence in one
  // step.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> left;
    for (const auto& item : items) left.push_back(item->name);
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    *count = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override {
    if (index >= items.size()) return E_INVALIDARG;
    items[index].get()->AddRef();
    *item = items[index].get();
    return S_OK;
  }
  // Later entries move down by one: after removing index 1 from a, b, c, index 1 is c and the
  // count is 2. A caller that removes while walking must go from the end or stay on the same
  // index.
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
};

class FakeContextMenu final : public FakeICoreWebView2ContextMenuRequestedEventArgs {
 public:
  explicit FakeContextMenu(const std::vector<std::wstring>& names) : items(new FakeMenuItems(names)) {}
  Com<FakeMenuItems> items;
  BOOL handled = FALSE;
  // Hands out the very collection the test holds in `items`, not a copy, so removals made by the
  // backend show there.
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    items.get()->AddRef();
    *out = items.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

// A web message: the document the web view names as its source, and the page's text (none: a
// message that is not a text, which TryGetWebMessageAsString refuses).
class FakeWebMessage final : public FakeICoreWebView2WebMessageReceivedEventArgs {
 public:
  FakeWebMessage(std::wstring source, std::optional<std::wstring> text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return co_text(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // Having no text and having an empty one are different cases: an empty string is still
    // returned as a text with S_OK.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return co_text(*text_, text);
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> text_;
};

class FakeNewWindow final : public FakeICoreWebView2NewWindowRequestedEventArgs {
 public:
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

class FakeDownloadStarting final : public FakeICoreWebView2DownloadStartingEventArgs {
 public:
  explicit FakeDownloadStarting(std::wstring proposed) : path(std::move(proposed)) {}
  // Starts as the path the web view proposes and is overwritten when the backend picks another, so
  // after the handlers run it holds the file the download would be written to.
  std::wstring path;
  BOOL handled = FALSE, cancel = FALSE;
  // Made together with the event and shared with the backend through get_DownloadOperation, so the
  // test can drive the download further after the starting event is over.
  Com<FakeDownloadOperation> operation{new FakeDownloadOperation};
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    operation.get()->AddRef();
    *out = operation.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return co_text(path, out); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    path = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
};

// A controller that records, in order, what the window asks of it, with its web view.
class FakeController final : public FakeICoreWebView2Controller {
 public:
  // Not owned and used without a null check, so the vector must exist and outlive the controller.
  // Giving the environment the same vector puts the calls on both into one sequence.
  std::vector<std::string>* calls;  // shared with the environment's record, when the test wants one order
  Com<FakeWebView> view;
  std::function<void(const std::string&)> on_call;  // after each recorded call
  explicit FakeController(std::vector<std::string>* into) : calls(into) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    // A controller has no web view until the test assigns one, and asking for it then fails, which
    // also lets a test play that failure.
    if (!view) return E_NOINTERFACE;
    view.get()->AddRef();
    *out = view.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override { return note(visible ? "visible" : "hidden"); }
  // Only the size is recorded, not the position: a rectangle from (10, 20) to (810, 620) becomes
  // "bounds 800x600".
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    return note("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return note(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "focus" : "focus (other reason)");
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return note("moved"); }
  HRESULT STDMETHODCALLTYPE Close() override { return note("close"); }

 private:
  // The call is recorded before on_call runs, so the callback finds it already in the list and can
  // act at that exact point in the sequence, for example by changing state between two of the
  // window's calls.
  HRESULT note(const std::string& what) {
    calls->push_back(what);
    if (on_call) on_call(what);
    return S_OK;
  }
};

// An environment whose controllers come out as the test scripts them (a failure's HRESULT, or
// a FakeController), and whose browser process's exit the test raises.
class FakeBrowserEnvironment final : public FakeICoreWebView2Environment5 {
 public:
  std::vector<std::string>* calls;
  HRESULT controller_result = S_OK;  // what the controller's completion carries
  HRESULT controller_call = S_OK;    // what CreateCoreWebView2Controller itself returns
  Registered<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;
  std::function<Com<FakeController>()> make_controller;  // a plain FakeController when empty

  explicit FakeBrowserEnvironment(std::vector<std::string>* into) : calls(into) {}
  // Plays three outcomes, tested in this order: the call itself fails and the completion never
  // runs, the completion carries a failure and no controller, or it carries a new controller. The
  // attempt is recorded first, so failed ones count in `calls` too.
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    calls->push_back("controller");
    if (FAILED(controller_call)) return controller_call;
    if (FAILED(controller_result)) return done->Invoke(controller_result, nullptr);
    // This reference ends when the method returns, so the completion must take its own to keep the
    // controller. The completion runs before the creating call returns.
    Com<FakeController> made = make_controller ? make_controller() : Com<FakeController>(new FakeController(calls));
    return done->Invoke(S_OK, made.get());
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    calls->push_back("await exit");
    return browser_exited.keep(h, t);
  }
  // The exit is recorded before the handlers run, so whatever they cause appears after "browser
  // exited" in the shared order.
  void raise_browser_exited() {
    calls->push_back("browser exited");
    for (const auto& handler : browser_exited.handlers) handler->Invoke(this, nullptr);
  }
};

// What a shell's "run later" receives: the waits asked for and the tasks, run when the test says.
struct LaterQueue {
  // `tasks` empties as they run while `waits` keeps every entry, so the two line up by index only
  // until the first run.
  std::deque<std::function<void()>> tasks;
  std::vector<std::chrono::milliseconds> waits;
  // Makes the queue usable where a callable is expected. A std::function built from the queue by
  // value would hold a copy, so a test that wants to see the tasks must pass it by reference. The
  // wait is only noted; nothing here sleeps.
  void operator()(std::chrono::milliseconds wait, std::function<void()> task) {
    waits.push_back(wait);
    tasks.push_back(std::move(task));
  }
  // Runs the tasks in order, those they add too; false when there were none.
  bool run_all() {
    // Taken before the loop, because the queue is always empty afterwards.
    const bool any = !tasks.empty();
    while (!tasks.empty()) {
      // The task is moved out and its slot removed before it runs, so it may safely queue more
      // work, which this same loop then runs. A task that queues itself again each time would keep
      // the loop from ending.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
    return any;
  }
};

}  // namespace mh::wintest
