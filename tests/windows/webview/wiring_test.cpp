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
#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"
#include "lib/runtime/async_runtime.h"
#include "platform/win32/webview/downloads.h"
#include "platform/win32/webview/launcher_response.h"
#include "platform/win32/webview/wiring.h"

namespace {

using mh::win32::narrow;
using mh::win32::widen;
using mh::wintest::Com;
using namespace mh::wintest;

const std::string kLauncher{mh::nav::kLauncherOrigin};

const mh::manifest::AppManifest& manifest() {
  static const mh::manifest::AppManifest built = [] {
    std::optional<mh::manifest::AppManifest> made;
    // The manifest's tables want the stack start-up gives them.
    (void)mh::app::run_on_thread_with_stack(mh::app::kManifestStackBytes,
                                            [&] { made = mh::manifest::build_app_manifest().value(); });
    return *made;
  }();
  return built;
}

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
  WebViewWiringTest() {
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
    hooks.download_path = [](const std::filesystem::path& proposed) {
      return mh::win32::free_download_path_on_disk(proposed);
    };
    wiring_ = std::make_shared<mh::win32::WebViewWiring>(view_.get(), environment_.get(), std::move(hooks));
    EXPECT_EQ(wiring_->attach(), S_OK);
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
  EXPECT_TRUE(view().navigation_starting && view().navigation_completed && view().resource_requested &&
              view().web_message && view().new_window && view().close_requested && view().download_starting);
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
  // server sent, another site's, or a navigation the wiring never saw start.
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
      {official + "/", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, true, back},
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
       LR"(2:{"kind":"invoke","name":"get_auto_update_capability","args":{},"origin":"mh-launcher://localhost"})",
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
    const auto answers = message(row.source, row.text);
    ASSERT_EQ(answers.size(), 1u);
    const auto id = std::stoi(row.text.substr(0, row.text.find(L':')));
    EXPECT_EQ(answers[0].at("mh"), "reply");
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
                               LR"(41:{"kind":"invoke","name":"get_auto_update_capability","args":{}})");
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
  auto answers = message(launcher, deep);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].at("error"), "bridge message nested too deeply");
  EXPECT_TRUE(message(launcher, std::nullopt, false).empty());
  EXPECT_TRUE(message(launcher, L"not json", false).empty());
  EXPECT_TRUE(message(launcher, LR"({"kind":"facility","name":"event.listen","args":{}})", false).empty());
}

TEST_F(WebViewWiringTest, CallsInFlightAreBoundedUntilAnswered) {
  // Fails when a page can put any number of calls in flight at once, or when an answered call
  // keeps counting against the bound.
  const std::wstring launcher = widen(kLauncher + "/index.html");
  view().source = launcher;
  std::vector<mh::commands::Replier> held;
  hold_bridge_calls(held);
  for (int id = 1; id <= 65; ++id) {
    Com<FakeWebMessage> args(
        new FakeWebMessage(launcher, std::to_wstring(id) + LR"(:{"kind":"facility","name":"event.listen","args":{}})"));
    view().web_message->Invoke(view_.get(), args.get());
  }
  EXPECT_EQ(held.size(), 64u);
  ASSERT_EQ(view().posted_json.size(), 1u);  // the 65th, refused at once
  EXPECT_EQ(nlohmann::json::parse(narrow(view().posted_json[0])).at("error"), "too many bridge calls at once");
  held.front()(nlohmann::json(nullptr));
  ui_.run();
  Com<FakeWebMessage> next(new FakeWebMessage(launcher, LR"(66:{"kind":"facility","name":"event.listen","args":{}})"));
  view().web_message->Invoke(view_.get(), next.get());
  EXPECT_EQ(held.size(), 65u);
}

TEST_F(WebViewWiringTest, RepliesAndEventsReachOnlyTheDocumentTheyAreFor) {
  // Fails when a reply follows the window to the next document, or a native event reaches a page
  // that may not listen.
  Com<FakeWebMessage> args(new FakeWebMessage(widen(kLauncher + "/index.html"),
                                              LR"(1:{"kind":"facility","name":"event.listen","args":{}})"));
  view().source = widen(kLauncher + "/index.html");
  view().web_message->Invoke(view_.get(), args.get());
  view().source = L"https://gw.example/app";  // the window moved on before the answer came
  ui_.run();
  EXPECT_TRUE(view().posted_json.empty());

  wiring_->deliver_event("qm-desktop-update", {{"state", "downloading"}});
  EXPECT_TRUE(view().posted_json.empty());
  view().source = widen(kLauncher + "/index.html?auto_update=1");
  wiring_->deliver_event("qm-desktop-update", {{"state", "downloading"}});
  ASSERT_EQ(view().posted_json.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(narrow(view().posted_json[0])),
            (nlohmann::json{{"mh", "event"}, {"event", "qm-desktop-update"}, {"payload", {{"state", "downloading"}}}}));
}

TEST_F(WebViewWiringTest, LauncherRequestsAreAnsweredWithEveryHeaderOfTheAsset) {
  // Fails when the web view gets the launcher document without its content policy (it would then
  // enforce none) or without the asset's own headers.
  Com<FakeResourceRequested> document(new FakeResourceRequested(widen(kLauncher + "/index.html?reconnect=1")));
  ASSERT_EQ(view().resource_requested->Invoke(view_.get(), document.get()), S_OK);
  ASSERT_NE(document->built(), nullptr);
  const auto expected = mh::manifest::serve_asset(manifest(), "/index.html");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(document->built()->status, 200);
  EXPECT_EQ(document->built()->body, expected->body);
  for (const auto& [name, value] : expected->headers) EXPECT_EQ(document->built()->header(name), value) << name;
  EXPECT_NE(document->built()->header("Content-Security-Policy").value_or("").find("script-src"), std::string::npos);

  Com<FakeResourceRequested> missing(new FakeResourceRequested(widen(kLauncher + "/nothing.js")));
  view().resource_requested->Invoke(view_.get(), missing.get());
  ASSERT_NE(missing->built(), nullptr);
  EXPECT_EQ(missing->built()->status, 404);
  Com<FakeResourceRequested> elsewhere(new FakeResourceRequested(L"mh-launcher://other/index.html"));
  view().resource_requested->Invoke(view_.get(), elsewhere.get());
  EXPECT_EQ(elsewhere->built()->status, 404);
}

TEST_F(WebViewWiringTest, ADownloadNeverReplacesAFileAndShowsNoDialog) {
  // Fails when a download overwrites what the user has, or the web view's download dialog shows.
  TempFolder folder;
  write_bytes(folder / "report.pdf", bytes_of("mine"));
  Com<FakeDownloadStarting> args(new FakeDownloadStarting((folder / "report.pdf").native()));
  ASSERT_EQ(view().download_starting->Invoke(view_.get(), args.get()), S_OK);
  EXPECT_EQ(std::filesystem::path(args->path), folder / "report (1).pdf");
  EXPECT_EQ(args->handled, TRUE);
  EXPECT_EQ(args->cancel, FALSE);
  EXPECT_EQ(read_bytes(folder / "report.pdf"), bytes_of("mine"));

  Com<FakeDownloadStarting> fresh(new FakeDownloadStarting((folder / "new" / "notes.txt").native()));
  view().download_starting->Invoke(view_.get(), fresh.get());
  EXPECT_EQ(std::filesystem::path(fresh->path), folder / "new" / "notes.txt");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "new"));  // made, or the download would fail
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

TEST(FreeDownloadPath, NumbersTheNameUntilOneIsFree) {
  // Fails when a taken name is reused or the number lands in the wrong place of the name.
  const struct {
    const wchar_t* proposed;
    int taken;  // how many of the names in order are taken
    const wchar_t* chosen;
  } rows[] = {
      {L"C:\\d\\report.pdf", 0, L"C:\\d\\report.pdf"},     {L"C:\\d\\report.pdf", 1, L"C:\\d\\report (1).pdf"},
      {L"C:\\d\\report.pdf", 3, L"C:\\d\\report (3).pdf"}, {L"C:\\d\\notes", 1, L"C:\\d\\notes (1)"},
      {L"C:\\d\\.profile", 1, L"C:\\d\\.profile (1)"},     {L"C:\\d\\a.tar.gz", 1, L"C:\\d\\a.tar (1).gz"},
  };
  for (const auto& row : rows) {
    int asked = 0;
    const auto chosen =
        mh::win32::free_download_path(row.proposed, [&](const std::filesystem::path&) { return asked++ < row.taken; });
    EXPECT_EQ(chosen.native(), row.chosen) << narrow(row.proposed) << " with " << row.taken << " taken";
  }
  EXPECT_TRUE(
      mh::win32::free_download_path(L"C:\\d\\x.bin", [](const std::filesystem::path&) { return true; }).empty());
}

}  // namespace
