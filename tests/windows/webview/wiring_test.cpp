// The WebView2 backend's wiring against fakes of the SDK's COM objects: what the window does with
// each event of its web view, as the web view would raise it.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "../../native/support/fakes.h"
#include "../support.h"
#include "fake_web_view.h"
#include "lib/app/startup.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/channel_limits.h"
#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"
#include "lib/runtime/async_runtime.h"
#include "platform/win32/webview/downloads.h"
#include "platform/win32/webview/environment_options.h"
#include "platform/win32/webview/launcher_response.h"
#include "platform/win32/webview/wiring.h"
#include "test_manifest.h"

namespace {

using mh::win32::narrow;
using mh::win32::widen;
using mh::wintest::Com;
using namespace mh::wintest;

const std::string kLauncher{mh::nav::kLauncherOrigin};
// The channel token of the document the tests' calls come from (page_channel.js picks one).
const std::wstring kToken = L"0123456789abcdef0123456789abcdef";

// A call as the page API script sends it: "<token>:<id>:<call text>".
std::wstring numbered(const std::wstring& id_and_call, const std::wstring& token = kToken) {
  return token + L":" + id_and_call;
}

const mh::manifest::AppManifest& manifest() { return client_manifest(); }

// Tasks the wiring sends to the UI thread; the test thread plays that thread.
class UiQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    arrived_.notify_all();
  }
  // Runs what has arrived, waiting up to `limit` for at least one task.
  std::size_t run(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait_for(lock, limit, [this] { return !tasks_.empty(); });
      ready.swap(tasks_);
    }
    for (auto& task : ready) task();
    return ready.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
};

class WebViewWiringTest : public ::testing::Test {
 protected:
  WebViewWiringTest() { wiring_ = attach(view_, hooks()); }

  mh::win32::WebViewHooks hooks() {
    mh::win32::WebViewHooks hooks;
    hooks.serve = [](std::string_view uri) { return mh::win32::launcher_response(manifest(), uri); };
    hooks.official_origins = manifest().official_origins;
    hooks.follow_up = [this](const mh::nav::NavigationDecision& decision) { follow_ups_.push_back(decision); };
    hooks.bridge = [this](const mh::commands::BridgeCall& call, mh::commands::Replier reply) {
      if (held_)
        held_->push_back(std::move(reply));
      else
        mh::commands::handle_bridge_call(ctx_, call, std::move(reply));
    };
    hooks.post_to_ui = [this](std::function<void()> task) { ui_.post(std::move(task)); };
    hooks.downloads = downloads_;
    return hooks;
  }

  // A wiring of `view` attached; what its scripts reported lands in `scripts_ready_`.
  std::shared_ptr<mh::win32::WebViewWiring> attach(const Com<FakeWebView>& view, mh::win32::WebViewHooks with,
                                                   HRESULT expected = S_OK) {
    auto wiring = std::make_shared<mh::win32::WebViewWiring>(view.get(), environment_.get(), std::move(with));
    EXPECT_EQ(wiring->attach([this](HRESULT result) { scripts_ready_.push_back(result); }), expected);
    return wiring;
  }

  // The main frame sets out for `uri`, as the web view reports it before loading anything.
  void main_frame_navigates(const std::wstring& uri) {
    Com<FakeNavigationStarting> args(new FakeNavigationStarting(uri, FALSE));
    EXPECT_EQ(view().navigation_starting->Invoke(view_.get(), args.get()), S_OK);
  }

  FakeWebView& view() { return *view_.get(); }

  // From now on the bridge keeps each call's replier instead of answering.
  void hold_bridge_calls(std::vector<mh::commands::Replier>& held) { held_ = &held; }

  // Raises a web message from `source` and plays the UI thread until its answers are in (none
  // when `answered` is false).
  std::vector<nlohmann::json> message(const std::wstring& source, const std::optional<std::wstring>& text,
                                      bool answered = true) {
    Com<FakeWebMessage> args(new FakeWebMessage(source, text));
    view().source = source;
    const auto before = view().posted_json.size();
    EXPECT_EQ(view().web_message->Invoke(view_.get(), args.get()), S_OK);
    if (answered) ui_.run();
    ui_.run(std::chrono::milliseconds(200));  // a second answer, or one not due, would arrive by now
    std::vector<nlohmann::json> answers;
    for (auto i = before; i < view().posted_json.size(); ++i)
      answers.push_back(nlohmann::json::parse(narrow(view().posted_json[i])));
    return answers;
  }

  Com<FakeWebView> view_{new FakeWebView};
  Com<FakeEnvironment> environment_{new FakeEnvironment};
  mh::test::FakeShell shell_;
  mh::test::FakeOpener opener_;
  mh::test::FakeFileSystem files_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeHttp http_;
  mh::test::FakeMarker marker_;
  mh::runtime::AsyncRuntime async_{2};
  mh::commands::AppContext ctx_{shell_, opener_, files_, processes_, http_, marker_, manifest(), async_};
  UiQueue ui_;
  std::vector<mh::nav::NavigationDecision> follow_ups_;
  std::vector<mh::commands::Replier>* held_ = nullptr;
  std::vector<HRESULT> scripts_ready_;
  // Downloads as the user's click allows them, with the disk's room to spare.
  std::shared_ptr<mh::win32::Downloads> downloads_ =
      std::make_shared<mh::win32::Downloads>(mh::win32::DownloadSeams{.take_user_activation = [] { return true; }});
  std::shared_ptr<mh::win32::WebViewWiring> wiring_;
};

TEST_F(WebViewWiringTest, RegistersTheScriptsTheLauncherFilterAndEveryHandler) {
  // Fails when a handler or script is not registered, so that its event would get the web view's
  // default (popups, download dialogs, unguarded navigations, an unserved launcher).
  ASSERT_EQ(view().scripts.size(), 2u);
  EXPECT_NE(view().scripts[0].find(L"Object.defineProperty(window, 'moonharbor'"), std::wstring::npos);
  EXPECT_NE(view().scripts[1].find(L"window.chrome.webview"), std::wstring::npos);
  EXPECT_NE(view().scripts[1].find(L"opener.open_url"), std::wstring::npos);
  EXPECT_EQ(view().filters, std::vector<std::wstring>{widen(kLauncher + "/*")});
  // Frames of other origins and workers too, which the older filter would not hand over.
  EXPECT_EQ(view().filter_sources, std::vector<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>{
                                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL});
  EXPECT_TRUE(view().navigation_starting && view().resource_requested && view().web_message && view().new_window &&
              view().close_requested && view().download_starting && view().frame_navigation_starting &&
              view().permission_requested && view().certificate_error && view().context_menu &&
              view().navigation_completed && view().source_changed);
  EXPECT_EQ(scripts_ready_, std::vector<HRESULT>{S_OK});
}

TEST_F(WebViewWiringTest, OlderRuntimesGetTheOlderFilterAndNoneWithoutTheCertificateEvent) {
  // Fails when a runtime without the newer filter is left without the launcher, or the window is
  // built on a runtime whose certificate errors the user could click through.
  Com<FakeWebView> older(new FakeWebView);
  older->newest = 21;
  auto kept = attach(older, hooks());
  EXPECT_EQ(older->filters, std::vector<std::wstring>{widen(kLauncher + "/*")});
  EXPECT_TRUE(older->filter_sources.empty());
  EXPECT_TRUE(older->resource_requested && older->certificate_error);

  Com<FakeWebView> oldest(new FakeWebView);
  oldest->newest = 13;
  auto refused = attach(oldest, hooks(), E_NOINTERFACE);
  EXPECT_FALSE(oldest->resource_requested || oldest->web_message);
}

TEST_F(WebViewWiringTest, TheFirstDocumentWaitsForBothScripts) {
  // Fails when the window may load its first document before the bridge or link-click script is
  // in place (that document would have no window.moonharbor), or a failure to add one goes
  // unreported or is reported as a success.
  const struct {
    HRESULT first, second, reported;
  } rows[] = {
      {S_OK, S_OK, S_OK},
      {E_FAIL, S_OK, E_FAIL},
      {S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {E_ACCESSDENIED, E_FAIL, E_ACCESSDENIED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + ", " + std::to_string(row.second));
    scripts_ready_.clear();
    Com<FakeWebView> held(new FakeWebView);
    held->hold_scripts = true;
    auto wiring = attach(held, hooks());
    ASSERT_EQ(held->script_completions.size(), 2u);
    EXPECT_TRUE(scripts_ready_.empty());
    held->script_completions[0]->Invoke(row.first, L"a");
    if (SUCCEEDED(row.first)) {
      EXPECT_TRUE(scripts_ready_.empty()) << "ready after one of two scripts";
    }
    held->script_completions[1]->Invoke(row.second, L"b");
    EXPECT_EQ(scripts_ready_, std::vector<HRESULT>{row.reported});
  }
}

TEST_F(WebViewWiringTest, MainFrameNavigationsPassTheGuard) {
  // Fails when a reserved path loads in the window, its follow-up is lost, an ordinary address is
  // held up, or the guard is not told which document the window shows or that a server redirected.
  ASSERT_FALSE(manifest().official_origins.empty());
  const std::string official = manifest().official_origins.front();
  const std::string page = official + "/app";
  const struct {
    std::string shown, uri;
    BOOL redirected;
    bool cancelled;
    std::string route, browser;
  } rows[] = {
      {page, official + "/__kiln_launcher?logged_out=1", FALSE, true, kLauncher + "/index.html?logged_out=1", ""},
      {page, official + "/__app_auto_update?force=1", FALSE, true, kLauncher + "/index.html?auto_update=1&force=1", ""},
      {kLauncher + "/index.html", official + "/__app_open_external?url=https%3A%2F%2Fdocs.example%2F", FALSE, true, "",
       "https://docs.example/"},
      {"https://evil.example/", official + "/__kiln_launcher", FALSE, true, "", ""},
      {page, official + "/__kiln_launcher", TRUE, true, "", ""},
      {page, "https://gw.example/downloads/setup.exe", FALSE, true, "", "https://gw.example/downloads/setup.exe"},
      {page, "moonharbor://anything", FALSE, true, "", ""},
      {page, official + "/app/next", FALSE, false, "", ""},
      {page, "https://elsewhere.example/__kiln_launcher", FALSE, false, "", ""},
      {page, kLauncher + "/index.html?reconnect=1", FALSE, false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown + " -> " + row.uri);
    follow_ups_.clear();
    view().source = widen(row.shown);
    Com<FakeNavigationStarting> args(new FakeNavigationStarting(widen(row.uri), row.redirected));
    EXPECT_EQ(view().navigation_starting->Invoke(view_.get(), args.get()), S_OK);
    EXPECT_EQ(args->cancel, row.cancelled ? TRUE : FALSE);
    ASSERT_EQ(follow_ups_.size(), row.cancelled ? 1u : 0u);
    if (!row.cancelled) continue;
    EXPECT_EQ(follow_ups_[0].launcher_route, row.route);
    EXPECT_EQ(follow_ups_[0].open_in_browser, row.browser);
  }
}

TEST_F(WebViewWiringTest, AWindowLoadOfAnOfficialServerThatReachedNoServerBringsTheLauncherBack) {
  // Fails when a dead official server leaves the runtime's error page in the window, or when the
  // launcher takes over a load that failed otherwise: cancelled by the guard, an error page the
  // server sent, another site's, a navigation the wiring never saw start, or a certificate the
  // certificate event answers.
  const std::string official = manifest().official_origins.front();
  const std::string back = kLauncher + "/index.html?reconnect=1&unreachable=1";
  const struct {
    std::string uri;
    BOOL success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    bool seen_starting;
    std::string navigated;
  } rows[] = {
      {official + "/?app_client=1", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, true, back},
      {official + "/auth/ticket/consume?ticket=t", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, true,
       back},
      // The certificate event has answered a refused certificate already.
      {official + "/", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, true, ""},
      {official + "/", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, false, ""},
      {official + "/", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, true, ""},
      {official + "/missing", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, true, ""},
      {official + "/", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, true, ""},
      {"https://elsewhere.example/", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, true, ""},
  };
  UINT64 id = 100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    view().navigated.clear();
    view().source = widen(kLauncher + "/index.html");
    ++id;
    if (row.seen_starting) {
      Com<FakeNavigationStarting> starting(
          new FakeNavigationStarting(widen(row.uri), FALSE, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, id));
      ASSERT_EQ(view().navigation_starting->Invoke(view_.get(), starting.get()), S_OK);
      ASSERT_EQ(starting->cancel, FALSE);
    }
    Com<FakeNavigationCompleted> completed(new FakeNavigationCompleted(id, row.success, row.status));
    EXPECT_EQ(view().navigation_completed->Invoke(view_.get(), completed.get()), S_OK);
    EXPECT_EQ(view().navigated,
              row.navigated.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{widen(row.navigated)});
    // Each navigation is answered once: a second completion of the same id does nothing.
    view().navigated.clear();
    EXPECT_EQ(view().navigation_completed->Invoke(view_.get(), completed.get()), S_OK);
    EXPECT_TRUE(view().navigated.empty());
  }
}

TEST_F(WebViewWiringTest, NoHistoryMoveLeavesOrReachesALauncherPage) {
  // Fails when Back after a sign-out or the lock brings a remote page back, or when the remote
  // application's own history, or a new navigation from the launcher, is refused.
  const std::string official = manifest().official_origins.front();
  const auto back_or_forward = COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
  const struct {
    std::string shown, uri;
    COREWEBVIEW2_NAVIGATION_KIND kind;
    bool cancelled;
  } rows[] = {
      {kLauncher + "/index.html?logged_out=1", official + "/app", back_or_forward, true},
      {kLauncher + "/index.html?auto_update=1&force=1", official + "/app", back_or_forward, true},
      {official + "/app", kLauncher + "/index.html", back_or_forward, true},
      {official + "/app/next", official + "/app", back_or_forward, false},
      {kLauncher + "/index.html", official + "/?app_client=1", COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, false},
      {kLauncher + "/index.html", kLauncher + "/index.html", COREWEBVIEW2_NAVIGATION_KIND_RELOAD, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown + " -> " + row.uri);
    follow_ups_.clear();
    view().source = widen(row.shown);
    Com<FakeNavigationStarting> args(new FakeNavigationStarting(widen(row.uri), FALSE, row.kind));
    EXPECT_EQ(view().navigation_starting->Invoke(view_.get(), args.get()), S_OK);
    EXPECT_EQ(args->cancel, row.cancelled ? TRUE : FALSE);
    EXPECT_TRUE(follow_ups_.empty());
  }
}

TEST_F(WebViewWiringTest, TheSenderIsTheMessagesSourceDocument) {
  // Fails when a page's message is admitted for what it writes instead of where it comes from,
  // when a rejection's text differs from the Linux bridge's, or when a call gets no answer or two.
  const std::wstring remote = L"https://elsewhere.example/page";
  const std::wstring launcher = widen(kLauncher + "/index.html");
  const struct {
    std::wstring source;
    std::wstring text;
    bool ok;
    std::string error;
  } rows[] = {
      {remote, LR"(1:{"kind":"invoke","name":"open_system_browser","args":{"url":"https://x.example/"}})", false,
       "Command open_system_browser is not allowed from this page"},
      {remote,
       LR"(2:{"kind":"invoke","name":"get_auto_update_capability","args":{},"origin":")" + widen(kLauncher) + LR"("})",
       false, "Command get_auto_update_capability is not allowed from this page"},
      {remote, LR"(3:{"kind":"facility","name":"opener.open_url","args":{"url":"https://x.example/"}})", false,
       "Command opener.open_url not allowed by ACL"},
      {remote, LR"(4:{"kind":"facility","name":"event.listen","args":{"event":"qm-desktop-update"}})", false,
       "Command event.listen not allowed by ACL"},
      {launcher, LR"(5:{"kind":"facility","name":"event.listen","args":{"event":"qm-desktop-update"}})", true, ""},
      {launcher, LR"(6:{"kind":"facility","name":"opener.open_url","args":{"url":"https://x.example/"}})", true, ""},
      {launcher, LR"(7:{"kind":"invoke","name":"Open_System_Browser","args":{}})", false,
       "Command Open_System_Browser not found"},
      {launcher, LR"(8:{"kind":"whatever","name":"x"})", false, "malformed bridge message"},
      {launcher, L"9:not json", false, "malformed bridge message"},
      {launcher, L"10:\"" + std::wstring(4u << 20, L'a') + L"\"", false, "bridge message too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.text.substr(0, 80)));
    const auto answers = message(row.source, numbered(row.text));
    ASSERT_EQ(answers.size(), 1u);
    const auto id = std::stoi(row.text.substr(0, row.text.find(L':')));
    EXPECT_EQ(answers[0].at("mh"), "reply");
    EXPECT_EQ(answers[0].at("token"), narrow(kToken));
    EXPECT_EQ(answers[0].at("id"), id);
    EXPECT_EQ(answers[0].at("ok"), row.ok);
    if (row.ok)
      EXPECT_EQ(answers[0].at("value"), nullptr);
    else
      EXPECT_EQ(answers[0].at("error"), row.error);
  }
}

TEST_F(WebViewWiringTest, TheLauncherSynchronousCommandIsAnsweredOnce) {
  // Fails when the command table's reply is lost on its way back to the page or sent twice.
  const auto answers = message(widen(kLauncher + "/index.html"),
                               numbered(LR"(41:{"kind":"invoke","name":"get_auto_update_capability","args":{}})"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].at("ok"), true);
  EXPECT_TRUE(answers[0].at("value").contains("supported"));
}

TEST_F(WebViewWiringTest, MessagesTheBridgeCannotReadAreAnsweredOrDropped) {
  // Fails when a deep call is acted upon, a message that is not a text crashes the handler, or a
  // message without a call number is answered (nothing could receive that answer).
  const std::wstring launcher = widen(kLauncher + "/index.html");
  std::wstring deep = L"9:{\"kind\":\"invoke\",\"name\":\"x\",\"args\":";
  deep += std::wstring(600, L'[') + std::wstring(600, L']') + L"}";
  auto answers = message(launcher, numbered(deep));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].at("error"), "bridge message nested too deeply");
  EXPECT_TRUE(message(launcher, std::nullopt, false).empty());
  EXPECT_TRUE(message(launcher, L"not json", false).empty());
  EXPECT_TRUE(message(launcher, LR"({"kind":"facility","name":"event.listen","args":{}})", false).empty());
  // The number without a token, or with one that is not 32 hex digits, is no number either.
  EXPECT_TRUE(message(launcher, LR"(7:{"kind":"facility","name":"event.listen","args":{}})", false).empty());
  EXPECT_TRUE(message(launcher,
                      numbered(LR"(7:{"kind":"facility","name":"event.listen","args":{}})",
                               L"0123456789ABCDEF0123456789ABCDEF"),
                      false)
                  .empty());
}

TEST_F(WebViewWiringTest, CallsInFlightAreBoundedUntilAnswered) {
  // Fails when a page can put any number of calls in flight at once, or when an answered call
  // keeps counting against the bound.
  const std::wstring launcher = widen(kLauncher + "/index.html");
  view().source = launcher;
  std::vector<mh::commands::Replier> held;
  hold_bridge_calls(held);
  for (int id = 1; id <= 65; ++id) {
    Com<FakeWebMessage> args(new FakeWebMessage(
        launcher, numbered(std::to_wstring(id) + LR"(:{"kind":"facility","name":"event.listen","args":{}})")));
    view().web_message->Invoke(view_.get(), args.get());
  }
  EXPECT_EQ(held.size(), 64u);
  ASSERT_EQ(view().posted_json.size(), 1u);  // the 65th, refused at once
  EXPECT_EQ(nlohmann::json::parse(narrow(view().posted_json[0])).at("error"), "too many bridge calls at once");
  held.front()(nlohmann::json(nullptr));
  ui_.run();
  Com<FakeWebMessage> next(
      new FakeWebMessage(launcher, numbered(LR"(66:{"kind":"facility","name":"event.listen","args":{}})")));
  view().web_message->Invoke(view_.get(), next.get());
  EXPECT_EQ(held.size(), 65u);
}

TEST_F(WebViewWiringTest, LinkClicksAreReadWithinTheirOwnLimits) {
  // Fails when a message without a call number (the link-click script's) is read past the link
  // bound, asks for anything but a link's address, or can put more than a few clicks in flight;
  // or when a click within the limits no longer reaches the bridge.
  const std::wstring launcher = widen(kLauncher + "/index.html");
  view().source = launcher;
  std::vector<mh::commands::Replier> held;
  hold_bridge_calls(held);
  const auto click = [](std::wstring url) {
    return LR"({"kind":"facility","name":"opener.open_url","args":{"url":")" + url + L"\"}}";
  };
  const auto send = [&](const std::wstring& text) {
    Com<FakeWebMessage> args(new FakeWebMessage(launcher, text));
    view().web_message->Invoke(view_.get(), args.get());
  };
  const std::wstring longest = L"https://x.example/" + std::wstring(mh::commands::kMaxLinkAddressLength - 18, L'a');
  const struct {
    std::wstring why, text;
    bool reaches_bridge;
  } rows[] = {
      {L"a link", click(L"https://x.example/a"), true},
      {L"the longest address", click(longest), true},
      {L"one unit longer", click(longest + L"a"), false},
      {L"a text past the link bound", click(std::wstring(mh::commands::kMaxLinkClickLength, L'a')), false},
      {L"a command", LR"({"kind":"invoke","name":"open_system_browser","args":{"url":"https://x.example/"}})", false},
      {L"another facility", LR"({"kind":"facility","name":"event.listen","args":{}})", false},
      {L"no address", LR"({"kind":"facility","name":"opener.open_url","args":{"url":5}})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.why));
    const auto before = held.size();
    send(row.text);
    EXPECT_EQ(held.size(), before + (row.reaches_bridge ? 1 : 0));
  }
  for (auto& reply : held) reply(nlohmann::json(nullptr));
  ui_.run();
  held.clear();

  for (std::size_t i = 0; i <= mh::commands::kLinkClickLimits.max_in_flight; ++i) send(click(L"https://x.example/"));
  EXPECT_EQ(held.size(), mh::commands::kLinkClickLimits.max_in_flight);
  // Numbered calls keep their own room while clicks wait.
  send(numbered(LR"(7:{"kind":"facility","name":"event.listen","args":{}})"));
  EXPECT_EQ(held.size(), mh::commands::kLinkClickLimits.max_in_flight + 1);
  held.front()(nlohmann::json(nullptr));
  ui_.run();
  send(click(L"https://x.example/"));
  EXPECT_EQ(held.size(), mh::commands::kLinkClickLimits.max_in_flight + 2);
  EXPECT_TRUE(view().posted_json.empty());  // nothing answers a call without a number
}

TEST_F(WebViewWiringTest, RepliesReachOnlyTheDocumentThatCalled) {
  // Fails when a reply follows the window to the next document: one of another origin gets it, or
  // one of the same origin gets it without the calling document's token (its channel takes only
  // what carries its own, so a pending call of the new document would settle with the old answer).
  const std::wstring launcher = widen(kLauncher + "/index.html");
  const std::wstring next_token = L"fedcba9876543210fedcba9876543210";
  const struct {
    const char* why;
    std::wstring shown_when_answered;
    std::wstring later_call_token;  // a call of the document shown by then; empty: none
    bool posted;
  } rows[] = {
      {"the calling document", launcher, L"", true},
      {"another origin", L"https://gw.example/app", L"", false},
      {"a new document of the same origin", launcher + L"?reconnect=1", next_token, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<mh::commands::Replier> held;
    hold_bridge_calls(held);
    view().posted_json.clear();
    view().source = launcher;
    Com<FakeWebMessage> call(
        new FakeWebMessage(launcher, numbered(LR"(1:{"kind":"facility","name":"event.listen","args":{}})")));
    view().web_message->Invoke(view_.get(), call.get());
    view().source = row.shown_when_answered;  // the window moved on before the answer came
    if (!row.later_call_token.empty()) {
      Com<FakeWebMessage> later(new FakeWebMessage(
          row.shown_when_answered,
          numbered(LR"(1:{"kind":"facility","name":"event.listen","args":{}})", row.later_call_token)));
      view().web_message->Invoke(view_.get(), later.get());
    }
    ASSERT_FALSE(held.empty());
    held.front()(nlohmann::json(nullptr));
    ui_.run();
    ASSERT_EQ(view().posted_json.size(), row.posted ? 1u : 0u);
    if (row.posted) {
      const auto reply = nlohmann::json::parse(narrow(view().posted_json[0]));
      EXPECT_EQ(reply.at("token"), narrow(kToken));
      EXPECT_EQ(reply.at("id"), 1);
    }
    for (std::size_t i = 1; i < held.size(); ++i) held[i](nlohmann::json(nullptr));
    ui_.run(std::chrono::milliseconds(50));
  }
}

TEST_F(WebViewWiringTest, EventsReachOnlyADocumentThatMayListenWithItsToken) {
  // Fails when a native event reaches a page that may not listen, or carries a token other than
  // that of the document shown, whose channel would then drop it.
  view().source = L"https://gw.example/app";
  wiring_->deliver_event("qm-desktop-update", {{"state", "downloading"}});
  EXPECT_TRUE(view().posted_json.empty());
  message(widen(kLauncher + "/index.html?auto_update=1"),
          numbered(LR"(1:{"kind":"facility","name":"event.listen","args":{"event":"qm-desktop-update"}})"));
  view().posted_json.clear();
  wiring_->deliver_event("qm-desktop-update", {{"state", "downloading"}});
  ASSERT_EQ(view().posted_json.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(narrow(view().posted_json[0])),
            (nlohmann::json{{"mh", "event"},
                            {"token", narrow(kToken)},
                            {"event", "qm-desktop-update"},
                            {"payload", {{"state", "downloading"}}}}));
}

TEST_F(WebViewWiringTest, LauncherRequestsAreAnsweredWithEveryHeaderOfTheAsset) {
  // Fails when the web view gets the launcher document without its content policy (it would then
  // enforce none) or without the asset's own headers.
  main_frame_navigates(widen(kLauncher + "/index.html?reconnect=1"));
  Com<FakeResourceRequested> document(new FakeResourceRequested(widen(kLauncher + "/index.html?reconnect=1")));
  ASSERT_EQ(view().resource_requested->Invoke(view_.get(), document.get()), S_OK);
  ASSERT_NE(document->built(), nullptr);
  const auto expected = mh::manifest::serve_asset(manifest(), "/index.html");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(document->built()->status, 200);
  EXPECT_EQ(document->built()->body, expected->body);
  for (const auto& [name, value] : expected->headers) EXPECT_EQ(document->built()->header(name), value) << name;
  EXPECT_NE(document->built()->header("Content-Security-Policy").value_or("").find("script-src"), std::string::npos);

  Com<FakeResourceRequested> missing(
      new FakeResourceRequested(widen(kLauncher + "/nothing.js"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT));
  view().resource_requested->Invoke(view_.get(), missing.get());
  ASSERT_NE(missing->built(), nullptr);
  EXPECT_EQ(missing->built()->status, 404);
  Com<FakeResourceRequested> elsewhere(new FakeResourceRequested(
      widen(std::string(mh::nav::kLauncherScheme) + "://other/index.html"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT));
  view().resource_requested->Invoke(view_.get(), elsewhere.get());
  EXPECT_EQ(elsewhere->built()->status, 404);
}

TEST_F(WebViewWiringTest, OnlyTheMainFrameGetsALauncherDocument) {
  // Fails when a frame, an object or anything but the main frame's own navigation gets the
  // launcher's document (a look-alike page could show the launcher's screens inside itself), or
  // when the main frame or the launcher's own scripts and images are refused.
  const std::wstring index = widen(kLauncher + "/index.html");
  auto status = [&](const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    Com<FakeResourceRequested> args(new FakeResourceRequested(uri, context));
    EXPECT_EQ(view().resource_requested->Invoke(view_.get(), args.get()), S_OK);
    return args->built() ? args->built()->status : 0;
  };
  EXPECT_EQ(status(index, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT), 403);  // nobody set out for it
  main_frame_navigates(index);
  EXPECT_EQ(status(index, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT), 200);
  EXPECT_EQ(status(widen(kLauncher + "/main.js"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT), 200);
  EXPECT_EQ(status(widen(kLauncher + "/logo.png"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE), 200);
  EXPECT_EQ(status(index, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT), 403);  // a frame of that document

  // A launcher navigation the guard cancelled leaves nothing for a frame to take.
  view().source = L"https://evil.example/";
  Com<FakeNavigationStarting> cancelled(new FakeNavigationStarting(widen(kLauncher + "/__kiln_launcher"), FALSE));
  view().navigation_starting->Invoke(view_.get(), cancelled.get());
  ASSERT_EQ(cancelled->cancel, TRUE);
  EXPECT_EQ(status(widen(kLauncher + "/__kiln_launcher"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT), 403);
}

TEST_F(WebViewWiringTest, FramesNeverLoadTheLauncherOrTheLinkScheme) {
  // Fails when a frame of any page can show the launcher or hand the product's link scheme to the
  // system, or when ordinary frames are held up (reserved paths are the window's alone, as on Linux).
  ASSERT_FALSE(manifest().official_origins.empty());
  const std::string official = manifest().official_origins.front();
  const struct {
    std::string uri;
    bool cancelled;
  } rows[] = {
      {kLauncher + "/index.html", true},
      {kLauncher + "/", true},
      {kLauncher + "/server-config.js", true},
      {"moonharbor://open?x=1", true},
      {"moonharbor:anything", true},
      {"https://gw.example/embed", false},
      {official + "/__kiln_launcher", false},
      {"https://launcher.moonharbor.invalid.evil.example/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
  };
  view().source = widen(official + "/app");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    Com<FakeNavigationStarting> args(new FakeNavigationStarting(widen(row.uri), FALSE));
    EXPECT_EQ(view().frame_navigation_starting->Invoke(view_.get(), args.get()), S_OK);
    EXPECT_EQ(args->cancel, row.cancelled ? TRUE : FALSE);
  }
  EXPECT_TRUE(follow_ups_.empty());  // a frame's navigation moves the window nowhere
}

TEST_F(WebViewWiringTest, CertificateErrorsAreNeverContinued) {
  // Fails when the user could click through a certificate error (the page would run under the
  // official origin with the native commands), or the window stays on the web view's error page
  // instead of the reconnect route (for an official server the one that keeps it from being
  // entered again by itself), or a failing image of another host takes the window away.
  ASSERT_FALSE(manifest().official_origins.empty());
  const std::string official = manifest().official_origins.front();
  const std::string reconnect = kLauncher + "/index.html?reconnect=1";
  const std::string unreachable = kLauncher + "/index.html?reconnect=1&unreachable=1";
  const struct {
    const char* why;
    std::string navigation, failing;
    std::string route;
  } rows[] = {
      {"the window's page", official + "/auth/ticket/consume", official + "/auth/ticket/consume", unreachable},
      {"a request of the window's page", official + "/app", official + "/api/state", unreachable},
      {"another site's page", "https://elsewhere.example/", "https://elsewhere.example/", reconnect},
      {"another host's image", official + "/app", "https://images.example/a.png", ""},
      {"a gateway the launcher probes", kLauncher + "/index.html", official + "/gateway/health", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    view().navigated.clear();
    main_frame_navigates(widen(row.navigation));
    for (int twice = 0; twice < 2; ++twice) {
      Com<FakeCertificateError> args(new FakeCertificateError(widen(row.failing)));
      EXPECT_EQ(view().certificate_error->Invoke(view_.get(), args.get()), S_OK);
      EXPECT_EQ(args->action, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
    }
    EXPECT_TRUE(view().navigated.empty()) << "navigated inside the event";
    ui_.run(std::chrono::milliseconds(row.route.empty() ? 100 : 5000));
    EXPECT_EQ(view().navigated,
              row.route.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{widen(row.route)});
  }
}

TEST_F(WebViewWiringTest, BrowserFeaturesAsTheReleaseBuildSetsThem) {
  // Fails when a release window opens developer tools on F12 (a console on the trusted launcher),
  // shows a status bar, zooms, or answers the browser's own keys (print, save, find, reload).
  const auto& set = *view().settings.get();
  EXPECT_EQ(set.dev_tools, FALSE);
  EXPECT_EQ(set.status_bar, FALSE);
  EXPECT_EQ(set.zoom, FALSE);
  EXPECT_EQ(set.browser_keys, FALSE);
  EXPECT_EQ(set.context_menus, TRUE);  // trimmed to its clipboard entries instead

  Com<FakeWebView> automated(new FakeWebView);
  auto with = hooks();
  with.dev_tools = true;
  auto kept = attach(automated, std::move(with));
  EXPECT_EQ(automated->settings.get()->dev_tools, TRUE);
  EXPECT_EQ(automated->settings.get()->browser_keys, FALSE);
}

TEST_F(WebViewWiringTest, PermissionRequestsAreDeniedWithoutAPrompt) {
  // Fails when a page gets a prompt (or the permission) for anything it asks, as none is given on
  // Linux, or when muted media can no longer start on its own.
  for (auto kind :
       {COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
        COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
        COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS,
        COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE,
        COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS, COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES,
        COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION}) {
    Com<FakePermissionRequest> args(new FakePermissionRequest(kind));
    EXPECT_EQ(view().permission_requested->Invoke(view_.get(), args.get()), S_OK);
    EXPECT_EQ(args->state, COREWEBVIEW2_PERMISSION_STATE_DENY) << kind;
  }
  // Muted media may start on its own, as on Linux; the runtime asks nobody about it.
  Com<FakePermissionRequest> autoplay(new FakePermissionRequest(COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY));
  view().permission_requested->Invoke(view_.get(), autoplay.get());
  EXPECT_EQ(autoplay->state, COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
}

TEST_F(WebViewWiringTest, TheContextMenuKeepsOnlyItsClipboardEntries) {
  // Fails when the menu offers Inspect, Save as, Print, Reload or a link's browser actions, or
  // loses the clipboard entries text fields need, or shows an empty menu.
  const struct {
    std::vector<std::wstring> offered, kept;
    BOOL handled;  // TRUE: no menu shown at all
  } rows[] = {
      {{L"emoji", L"separator", L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAndMatchStyle", L"selectAll",
        L"separator", L"inspectElement"},
       {L"cut", L"copy", L"paste", L"selectAll"},
       FALSE},
      {{L"copy", L"copyLinkLocation", L"openLinkInNewWindow", L"saveLinkAs", L"separator", L"print"}, {L"copy"}, FALSE},
      {{L"back", L"forward", L"reload", L"saveAs", L"print", L"separator", L"inspectElement"}, {}, TRUE},
      {{L"copyImage", L"saveImageAs", L"spellCheck", L"custom", L"extension", L"Copy"}, {}, TRUE},
  };
  for (const auto& row : rows) {
    Com<FakeContextMenu> args(new FakeContextMenu(row.offered));
    EXPECT_EQ(view().context_menu->Invoke(view_.get(), args.get()), S_OK);
    EXPECT_EQ(args->items->names(), row.kept);
    EXPECT_EQ(args->handled, row.handled);
  }
}

TEST(EnvironmentOptions, RegisterNoSchemeOfTheirOwn) {
  // Fails when the environment still registers a custom scheme: the launcher is https, and every
  // option is one more thing two copies sharing the profile must agree on.
  auto options = mh::win32::make_environment_options();
  ASSERT_TRUE(options);
  EXPECT_FALSE(options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4));
  LPWSTR arguments = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&arguments), S_OK);
  EXPECT_EQ(std::wstring(arguments), L"");
  CoTaskMemFree(arguments);
}

TEST_F(WebViewWiringTest, DownloadsGoToTheWindowsDownloadsAndTheTitleNamesForeignHosts) {
  // Fails when a download bypasses the window's rules (the web view's dialog, its own file), the
  // user's navigation does not count for its download, or a foreign page shows under the
  // client's own title.
  TempFolder folder;
  Com<FakeDownloadStarting> args(new FakeDownloadStarting((folder / "report.pdf").native()));
  ASSERT_EQ(view().download_starting->Invoke(view_.get(), args.get()), S_OK);
  EXPECT_EQ(args->handled, TRUE);
  EXPECT_EQ(downloads_->running(), 1u);

  std::vector<std::wstring> titles;
  int user_navigations = 0;
  auto with = hooks();
  with.title = "Moonharbor";
  with.user_navigated = [&] { user_navigations += 1; };
  with.set_title = [&](const std::wstring& title) { titles.push_back(title); };
  Com<FakeWebView> titled(new FakeWebView);
  auto wiring = attach(titled, std::move(with));
  for (const auto& source : {kLauncher + "/index.html", manifest().official_origins.front() + "/app",
                             std::string("https://example.net:8443/login")}) {
    titled->source = widen(source);
    Com<FakeSourceChanged> changed(new FakeSourceChanged);
    titled->source_changed->Invoke(titled.get(), changed.get());
  }
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"Moonharbor", L"Moonharbor", L"Moonharbor — example.net:8443"}));

  // The user's navigations (a click on a download link) count for the download they become; a
  // page script's do not, nor one the guard cancelled.
  for (BOOL by_user : {TRUE, FALSE}) {
    Com<FakeNavigationStarting> navigation(new FakeNavigationStarting(L"https://example.net/file.zip", FALSE));
    navigation->by_user = by_user;
    titled->navigation_starting->Invoke(titled.get(), navigation.get());
  }
  Com<FakeNavigationStarting> cancelled(new FakeNavigationStarting(L"moonharbor://open", FALSE));
  cancelled->by_user = TRUE;
  titled->navigation_starting->Invoke(titled.get(), cancelled.get());
  EXPECT_EQ(cancelled->cancel, TRUE);
  EXPECT_EQ(user_navigations, 1);
}

TEST_F(WebViewWiringTest, NewWindowsAndScriptClosesLeaveTheOneWindow) {
  // Fails when a page opens a second window or its window.close() ends the client.
  Com<FakeNewWindow> popup(new FakeNewWindow);
  EXPECT_EQ(view().new_window->Invoke(view_.get(), popup.get()), S_OK);
  EXPECT_EQ(popup->handled, TRUE);
  EXPECT_EQ(view().close_requested->Invoke(view_.get(), nullptr), S_OK);
  EXPECT_TRUE(view().navigated.empty());
  EXPECT_TRUE(shell_.exits.empty());
  EXPECT_EQ(view().refs(), 1u);  // the wiring keeps no reference of its own that closing would drop
}

}  // namespace
