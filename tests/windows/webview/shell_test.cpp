// The window shell itself (its window, loop, start and end) with fakes of the loader's
// environment, controller and web view: the order of an end, a start that waits for another
// copy's browser, a failure reported from the loop, and a lost browser process rebuilt. Runs in a
// wine prefix with the null display driver, where windows exist as on a desktop.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../../native/support/fakes.h"
#include "fake_web_view.h"
#include "lib/nav/guard.h"
#include "lib/nav/launcher_origin.h"
#include "lib/seams/shell.h"
#include "platform/win32/webview/start_failure.h"
#include "platform/win32/webview/webview_loader.h"
#include "test_manifest.h"

namespace {

using namespace mh::wintest;
using mh::win32::widen;

constexpr HRESULT kBusyFolder = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

class WebViewShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetEnvironmentVariableW(L"MH_NULL_DISPLAY", nullptr, 0) == 0)
      GTEST_SKIP() << "needs a prefix with the null display driver (run-under-wine --null-display)";
  }

  // Runs the shell until its loop ends: each environment made answers with the next of
  // `environments` (the last one again when they run out); `ready` runs on the UI thread each
  // time a web view is shown, with the shell and the how-manyth view it is.
  std::expected<int, std::string> run(std::vector<HRESULT> environments,
                                      std::function<void(mh::platform::Shell&, int)> ready,
                                      HRESULT sync_failure = S_OK) {
    mh::win32::WebViewLoader loader;
    loader.runtime_present = [] { return true; };
    loader.make_environment = [=, this](const std::wstring&,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      calls.push_back("environment");
      if (FAILED(sync_failure)) return sync_failure;
      Com<FakeBrowserEnvironment> environment(new FakeBrowserEnvironment(&calls));
      environment.get()->controller_result = environments[std::min(made_++, environments.size() - 1)];
      environment.get()->make_controller = [this, ready, raw = environment.get()] {
        Com<FakeController> controller(new FakeController(&calls));
        controller.get()->view = Com<FakeWebView>(new FakeWebView);
        controller.get()->view.get()->hold_scripts = hold_scripts;
        views.push_back(controller.get()->view);
        controller.get()->on_call = [this, ready, raw, view = views.size()](const std::string& call) {
          if (call == "visible" && shown_ < view) {
            shown_ = view;
            ready(*shell_, static_cast<int>(view));
          }
          if (call != "close") return;
          // The window goes first: the user sees the client end at once, whatever the wait.
          calls.push_back(IsWindowVisible(FindWindowW(L"MoonharborWindow", nullptr)) ? "window still shown"
                                                                                     : "window gone");
          if (exits_on_close) raw->raise_browser_exited();
        };
        return controller;
      };
      return done->Invoke(S_OK, environment.get());
    };
    // Leaked on purpose: like the client's, the shell outlives the timers it starts (its end's
    // bound), which post to it after the test is over.
    auto* shell = mh::win32::make_webview_shell(
                      {files_, processes_, opener_, http_, marker_,
                       [this](std::wstring_view, std::wstring_view text) { dialogs.emplace_back(text); },
                       [](std::wstring_view) {}},
                      std::move(loader))
                      .release();
    shell_ = dynamic_cast<mh::platform::Shell*>(shell);
    if (with_commands) shell->add_commands();
    shell->set_setup([this](mh::app::SetupHost& host, const mh::manifest::AppManifest& manifest) {
      auto made = host.create_window(manifest.windows.at(0));
      dialogs_in_setup = dialogs.size();
      return made;
    });
    if (auto built = shell->build(client_manifest()); !built) return std::unexpected(built.error());
    return shell->run();
  }

  std::vector<std::string> calls;
  std::vector<Com<FakeWebView>> views;
  std::vector<std::wstring> dialogs;
  std::size_t dialogs_in_setup = 0;
  bool exits_on_close = true;
  bool hold_scripts = false;   // the scripts' completions wait for the test
  bool with_commands = false;  // the client's commands answer the page

  // The browser's openings so far, once `count` of them have come or `at_most` has passed.
  std::vector<std::string> opened_after(std::size_t count, std::chrono::seconds at_most) {
    std::unique_lock lock(opener_.mutex);
    opener_.changed.wait_for(lock, at_most, [&] { return opener_.opened.size() >= count; });
    return opener_.opened;
  }

 private:
  std::size_t made_ = 0, shown_ = 0;
  mh::platform::Shell* shell_ = nullptr;
  mh::test::FakeFileSystem files_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeOpener opener_;
  mh::test::FakeHttp http_;
  mh::test::FakeMarker marker_;
};

// The calls of the start and the end, without the window's sizing and focus along the way.
std::vector<std::string> start_and_end(std::vector<std::string> calls) {
  static const std::vector<std::string> kept{"environment",        "controller",  "await exit",    "close",
                                             "window still shown", "window gone", "browser exited"};
  std::erase_if(calls, [](const std::string& call) { return std::find(kept.begin(), kept.end(), call) == kept.end(); });
  return calls;
}

TEST_F(WebViewShellTest, AnUpdatesEndWaitsForTheBrowserAfterTheWindowAndTheController) {
  // Fails when the client ends before its browser process has let go of the data folder (the
  // successor an update started then cannot open it), or without closing the controller.
  const auto ended = run({S_OK}, [](mh::platform::Shell& shell, int) { EXPECT_TRUE(shell.exit(0)); });
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(*ended, 0);
  EXPECT_EQ(start_and_end(calls), (std::vector<std::string>{"environment", "controller", "await exit", "close",
                                                            "window gone", "browser exited"}));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].get()->navigated, std::vector<std::wstring>{widen(mh::nav::launcher_address("index.html"))});
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(WebViewShellTest, ABrowserThatStaysIsAwaitedOnlyUntilTheBound) {
  exits_on_close = false;
  const auto ended = run({S_OK}, [](mh::platform::Shell& shell, int) { shell.exit(7); });
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(*ended, 7);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

TEST_F(WebViewShellTest, AStartWaitsForTheOtherCopysBrowserThenOpens) {
  // Fails when the folder a restarting copy's predecessor still holds is reported at once.
  const auto ended = run({kBusyFolder, kBusyFolder, S_OK}, [](mh::platform::Shell& shell, int) { shell.exit(0); });
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "environment"), 3);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(WebViewShellTest, AFailureAtOnceReachesTheDialogFromTheLoop) {
  // Fails when the failure returned by the loader's call goes to standard error only (the window
  // appeared and vanished), or the dialog opens inside the window's creation.
  const auto ended =
      run({S_OK}, [](mh::platform::Shell&, int) { ADD_FAILURE() << "no web view was to be made"; }, E_ACCESSDENIED);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), mh::win32::kStartFailedError);
  EXPECT_EQ(dialogs_in_setup, 0u);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].find(L"không dùng được thư mục dữ liệu"), std::wstring::npos);
}

TEST_F(WebViewShellTest, ScriptsThatCannotBeAddedAreAFailureOfTheirOwn) {
  // Fails when the launcher opens without its bridge, or the failure is told as another.
  hold_scripts = true;
  const auto ended = run({S_OK}, [this](mh::platform::Shell&, int) {
    for (auto& done : views[0].get()->script_completions) done->Invoke(E_FAIL, nullptr);
  });
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(views[0].get()->navigated.empty());
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], mh::win32::fill_start_text(mh::win32::kScriptsFailedText, E_FAIL, {}));
}

TEST_F(WebViewShellTest, AnOfficialPageHandsTheBrowserAnAddressOnlyAfterAClickInTheWindow) {
  // Fails when a page of an official origin opens the system browser without the user's click (a
  // sign-in of an attacker's choosing, or a flood of browser windows), or a click opens nothing.
  with_commands = true;
  std::vector<std::string> before_click, after_click;
  const auto ended = run({S_OK}, [&](mh::platform::Shell& shell, int) {
    FakeWebView& view = *views[0].get();
    view.source = widen(mh::wintest::client_manifest().official_origins.at(0) + "/app");
    auto ask = [&](const wchar_t* id) {
      Com<FakeWebMessage> call(new FakeWebMessage(
          view.source, std::wstring(L"0123456789abcdef0123456789abcdef:") + id +
                           LR"(:{"kind":"invoke","name":"open_system_browser","args":{"url":"https://x.example/"}})"));
      EXPECT_EQ(view.web_message->Invoke(&view, call.get()), S_OK);
    };
    ask(L"1");
    before_click = opened_after(1, std::chrono::seconds(2));
    SendMessageW(FindWindowW(L"MoonharborWindow", nullptr), WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, 0), 0);
    ask(L"2");
    after_click = opened_after(1, std::chrono::seconds(10));
    shell.exit(0);
  });
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_TRUE(before_click.empty());
  EXPECT_EQ(after_click, std::vector<std::string>{"https://x.example/"});
}

TEST_F(WebViewShellTest, ALostBrowserIsRebuiltOnceOnTheReconnectRoute) {
  // Fails when a dead browser process closes the window with no word, or the rebuilt view opens
  // anything but the reconnect route.
  const auto ended = run({S_OK}, [this](mh::platform::Shell& shell, int view) {
    if (view == 1) {
      Com<FakeProcessFailed> lost(new FakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
      views[0].get()->process_failed->Invoke(views[0].get(), lost.get());
    } else {
      shell.exit(0);
    }
  });
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "environment"), 2);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].get()->navigated,
            std::vector<std::wstring>{widen(mh::nav::launcher_address(mh::nav::kRouteReconnect))});
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
