// The web view's life in the window, against fakes of the SDK's objects: how a failed start is
// judged (tried again, quiet, or which text), the start's sequence with its retries, the end that
// waits for the browser process, the policy for failed processes, the window's size per DPI,
// and what the web view is told of its window's messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_web_view.h"
#include "platform/win32/webview/ending.h"
#include "platform/win32/webview/process_failures.h"
#include "platform/win32/webview/start_failure.h"
#include "platform/win32/webview/web_view_start.h"
#include "platform/win32/webview/window_events.h"
#include "platform/win32/webview/window_placement.h"
#include "platform/win32/webview_shell.h"

namespace {

using namespace mh::win32;
using mh::wintest::Com;
using mh::wintest::FakeBrowserEnvironment;
using mh::wintest::FakeController;
using mh::wintest::FakeEnvironment;
using mh::wintest::LaterQueue;
using namespace std::chrono_literals;

constexpr std::wstring_view kFolder = L"C:\\Users\\an\\AppData\\Local\\com.quillmarket.client";
constexpr HRESULT kBusyFolder = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

TEST(StartFailureVerdicts, EachCauseIsRetriedEndedQuietlyOrNamed) {
  // Fails when a cause is told as another (every failure once read "runtime missing"), when a
  // cancelled start shows a dialog, or when a busy folder is reported before its retries.
  struct Case {
    const char* name;
    HRESULT result;
    bool window_open, may_retry;
    StartOutcome outcome;
    std::wstring_view text;  // the cause's text, before the folder and code are filled in
  };
  const Case cases[] = {
      {"the user closed the window mid-start", E_ABORT, true, true, StartOutcome::Silent, {}},
      {"any failure once the window is gone", E_FAIL, false, true, StartOutcome::Silent, {}},
      {"busy folder, time left", kBusyFolder, true, true, StartOutcome::Retry, {}},
      {"busy folder, retries spent", kBusyFolder, true, false, StartOutcome::Report, kDataFolderInUseText},
      {"no runtime", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, true, StartOutcome::Report, kMissingRuntimeText},
      {"folder refused", E_ACCESSDENIED, true, true, StartOutcome::Report, kDataFolderUnusableText},
      {"folder not writable", E_UNEXPECTED, true, true, StartOutcome::Report, kDataFolderUnusableText},
      {"a file in the folder's place", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), true, true, StartOutcome::Report,
       kDataFolderUnusableText},
      {"disk full", HRESULT_FROM_WIN32(ERROR_DISK_FULL), true, true, StartOutcome::Report, kDiskFullText},
      {"handle disk full", HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), true, true, StartOutcome::Report, kDiskFullText},
      {"anything else", E_NOINTERFACE, true, true, StartOutcome::Report, kWebViewFailedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StartVerdict verdict = judge_start_failure(c.result, c.window_open, c.may_retry, kFolder);
    EXPECT_EQ(verdict.outcome, c.outcome);
    EXPECT_EQ(verdict.text, c.text.empty() ? std::wstring() : fill_start_text(c.text, c.result, kFolder));
  }
  // The last resort names what failed and where, as a reader can pass it on.
  EXPECT_EQ(judge_start_failure(static_cast<HRESULT>(0x8007139Fu), true, false, kFolder).text,
            L"Một bản Moonharbor khác vẫn đang dùng thư mục dữ liệu:\n" + std::wstring(kFolder) +
                L"\nHãy đóng bản đó rồi mở lại Moonharbor.");
  EXPECT_EQ(
      judge_start_failure(E_NOINTERFACE, true, true, kFolder).text,
      L"Moonharbor không khởi động được WebView2 (mã lỗi 0x80004002).\nThư mục dữ liệu: " + std::wstring(kFolder));
  // The launcher's scripts that could not be added are a failure of their own.
  EXPECT_EQ(judge_scripts_failure(E_FAIL, true).text,
            L"Moonharbor không nạp được các tập lệnh của trang khởi động vào WebView2 (mã lỗi 0x80004005). Hãy mở "
            L"lại Moonharbor.");
  EXPECT_EQ(judge_scripts_failure(E_FAIL, false).outcome, StartOutcome::Silent);
}

TEST(StartFailureVerdicts, BusyFolderIsTriedForAboutFiveSeconds) {
  // Fails when the retries never end, end at once, or wait far longer than a successor would.
  std::chrono::milliseconds waited{0};
  int tries = 1;
  for (; auto delay = start_retry_delay(tries); ++tries) {
    EXPECT_GT(delay->count(), 0);
    waited += *delay;
  }
  EXPECT_GT(tries, 2);
  EXPECT_GE(waited, 4s);
  EXPECT_LE(waited, 6s);
}

// One try of the start: what making the environment returns at once, what its completion
// carries, and then what the controller's completion and its call carry.
struct Try {
  HRESULT call = S_OK, environment = S_OK, controller = S_OK, controller_call = S_OK;
};

class WebViewStartTest : public ::testing::Test {
 protected:
  void start(std::vector<Try> tries) {
    tries_ = std::move(tries);
    StartSeams seams;
    seams.make_environment = [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      calls_.push_back("environment");
      const Try now = made_ < tries_.size() ? tries_[made_] : tries_.back();
      ++made_;
      if (FAILED(now.call)) return now.call;
      Com<FakeBrowserEnvironment> environment(new FakeBrowserEnvironment(&calls_));
      environment.get()->controller_result = now.controller;
      environment.get()->controller_call = now.controller_call;
      if (on_environment_) on_environment_();
      return done->Invoke(now.environment, SUCCEEDED(now.environment) ? environment.get() : nullptr);
    };
    seams.window = [this] { return window_; };
    seams.later = [this](std::chrono::milliseconds wait, std::function<void()> task) { later_(wait, std::move(task)); };
    seams.data_folder = std::wstring(kFolder);
    start_web_view(
        std::move(seams), [this](Com<ICoreWebView2Environment>, Com<ICoreWebView2Controller>) { ++ready_; },
        [this](const StartVerdict& verdict) { verdicts_.push_back(verdict); });
  }

  std::vector<Try> tries_;
  std::size_t made_ = 0;
  std::vector<std::string> calls_;
  HWND window_ = reinterpret_cast<HWND>(0x1234);
  std::function<void()> on_environment_;
  LaterQueue later_;
  int ready_ = 0;
  std::vector<StartVerdict> verdicts_;
};

TEST_F(WebViewStartTest, AMadeControllerIsReadyAtOnce) {
  start({Try{}});
  EXPECT_EQ(ready_, 1);
  EXPECT_TRUE(verdicts_.empty());
  EXPECT_EQ(calls_, (std::vector<std::string>{"environment", "controller"}));
}

TEST_F(WebViewStartTest, ABusyFolderIsTriedAgainFromAFreshEnvironment) {
  // Fails when the retry reuses the environment that failed (the SDK asks for a new one) or
  // gives up while the old copy's browser is still letting go.
  start({Try{S_OK, S_OK, kBusyFolder}, Try{kBusyFolder}, Try{S_OK, kBusyFolder}, Try{}});
  EXPECT_EQ(ready_, 0);
  later_.run_all();
  EXPECT_EQ(ready_, 1);
  EXPECT_TRUE(verdicts_.empty());
  EXPECT_EQ(made_, 4u);
  for (auto wait : later_.waits) EXPECT_GT(wait.count(), 0);
}

TEST_F(WebViewStartTest, AFolderBusyThroughTheRetriesIsReportedAsAnotherCopys) {
  start({Try{S_OK, S_OK, kBusyFolder}});
  later_.run_all();
  EXPECT_EQ(ready_, 0);
  ASSERT_EQ(verdicts_.size(), 1u);
  EXPECT_EQ(verdicts_[0].text, fill_start_text(kDataFolderInUseText, kBusyFolder, kFolder));
  EXPECT_GT(made_, 2u);
}

TEST_F(WebViewStartTest, FailuresAtOnceAndInTheCompletionReachTheDialogFromAPostedTask) {
  // Fails when a failure returned by the call itself goes unreported (the window appeared and
  // vanished), or when the verdict is handed over inside the web view's completion handler.
  struct Case {
    const char* name;
    Try fails;
    HRESULT result;
    std::wstring_view text;
  };
  const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  const Case cases[] = {
      {"returned by the call", Try{E_ACCESSDENIED}, E_ACCESSDENIED, kDataFolderUnusableText},
      {"in the environment's completion", Try{S_OK, E_UNEXPECTED}, E_UNEXPECTED, kDataFolderUnusableText},
      {"in the controller's completion", Try{S_OK, S_OK, full}, full, kDiskFullText},
      {"returned by the controller's call", Try{S_OK, S_OK, S_OK, E_OUTOFMEMORY}, E_OUTOFMEMORY, kWebViewFailedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    verdicts_.clear();
    made_ = 0;
    start({c.fails});
    EXPECT_TRUE(verdicts_.empty()) << "reported inside the call or its handler";
    ASSERT_TRUE(later_.run_all());
    ASSERT_EQ(verdicts_.size(), 1u);
    EXPECT_EQ(verdicts_[0].outcome, StartOutcome::Report);
    EXPECT_EQ(verdicts_[0].text, fill_start_text(c.text, c.result, kFolder));
    EXPECT_EQ(made_, 1u) << "only a busy folder is tried again";
  }
}

TEST_F(WebViewStartTest, AStartTheUserCancelledEndsQuietly) {
  // Fails when closing the window during the cold start shows a failure.
  struct Case {
    const char* name;
    Try outcome;
    bool close_before_controller;
  };
  const Case cases[] = {
      {"aborted controller", Try{S_OK, S_OK, E_ABORT}, false},
      {"window closed before the controller", Try{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    verdicts_.clear();
    ready_ = 0;
    window_ = reinterpret_cast<HWND>(0x1234);
    on_environment_ = c.close_before_controller ? std::function<void()>([this] { window_ = nullptr; }) : nullptr;
    start({c.outcome});
    later_.run_all();
    EXPECT_EQ(ready_, 0);
    ASSERT_EQ(verdicts_.size(), 1u);
    EXPECT_EQ(verdicts_[0].outcome, StartOutcome::Silent);
  }
}

// A controller and an environment whose browser exit the test raises, ended as a window's
// destruction ends them.
class WebViewEnding : public ::testing::Test {
 protected:
  void end(Com<ICoreWebView2Environment> environment) {
    close_and_await_browser_exit(
        Com<ICoreWebView2Controller>::share(controller_.get()), std::move(environment), kBrowserExitBound,
        [this](std::chrono::milliseconds wait, std::function<void()> task) { later_(wait, std::move(task)); },
        [this] {
          calls_.push_back("ended");
          ++ended_;
        });
  }
  Com<ICoreWebView2Environment> browser() { return Com<ICoreWebView2Environment>::share(environment_.get()); }

  std::vector<std::string> calls_;
  Com<FakeBrowserEnvironment> environment_{new FakeBrowserEnvironment(&calls_)};
  Com<FakeController> controller_{new FakeController(&calls_)};
  LaterQueue later_;
  int ended_ = 0;
};

TEST_F(WebViewEnding, TheControllerIsClosedAndTheBrowsersExitAwaited) {
  // Fails when the client ends before the browser process lets go of the data folder (the
  // successor of an update then fails), ends twice, or waits past its bound.
  end(browser());
  EXPECT_EQ(ended_, 0);
  environment_.get()->raise_browser_exited();
  later_.run_all();  // the bound passes afterwards
  EXPECT_EQ(calls_, (std::vector<std::string>{"await exit", "close", "browser exited", "ended"}));
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(later_.waits, std::vector<std::chrono::milliseconds>{kBrowserExitBound});
  EXPECT_LT(kBrowserExitBound, std::chrono::milliseconds(5000)) << "the installer hand-off ends the process at 5 s";
}

TEST_F(WebViewEnding, ABrowserThatDoesNotExitIsAwaitedOnlyUntilTheBound) {
  end(browser());
  EXPECT_EQ(ended_, 0);
  later_.run_all();
  EXPECT_EQ(ended_, 1);
  environment_.get()->raise_browser_exited();  // too late: nothing runs twice
  EXPECT_EQ(ended_, 1);
}

TEST_F(WebViewEnding, WithoutAnExitToAwaitTheEndIsPostedAtOnce) {
  // A runtime older than the exit event, and a start that never made an environment.
  for (auto environment : {Com<ICoreWebView2Environment>(new FakeEnvironment), Com<ICoreWebView2Environment>()}) {
    SCOPED_TRACE(environment ? "no exit event" : "no environment");
    calls_.clear();
    later_.waits.clear();
    ended_ = 0;
    end(environment);
    EXPECT_EQ(calls_, std::vector<std::string>{"close"});
    EXPECT_EQ(ended_, 0) << "ended inside the window's destruction";
    later_.run_all();
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(later_.waits, std::vector<std::chrono::milliseconds>{0ms});
  }
}

TEST(ProcessFailurePolicy, ActsOnTheSequenceOfReports) {
  // Fails when a busy page is thrown away before ~30 s of reports, a stuck one is kept forever,
  // the page's own exit does not bring the launcher back, or a lost browser is rebuilt more
  // than once.
  using F = ProcessFailure;
  using A = ProcessAction;
  struct Report {
    F failure;
    int second;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<A> actions;
  };
  const Case cases[] = {
      {"the page's process exited", {{F::PageExited, 0}}, {A::Reconnect}},
      {"busy for 25 s",
       {{F::PageUnresponsive, 0}, {F::PageUnresponsive, 5}, {F::PageUnresponsive, 15}, {F::PageUnresponsive, 25}},
       {A::None, A::None, A::None, A::None}},
      {"stuck for 30 s, then again",
       {{F::PageUnresponsive, 0},
        {F::PageUnresponsive, 10},
        {F::PageUnresponsive, 20},
        {F::PageUnresponsive, 30},
        {F::PageUnresponsive, 35}},
       {A::None, A::None, A::None, A::Reconnect, A::None}},
      {"answered again in between: the count starts anew",
       {{F::PageUnresponsive, 0},
        {F::PageUnresponsive, 10},
        {F::PageUnresponsive, 40},
        {F::PageUnresponsive, 50},
        {F::PageUnresponsive, 60},
        {F::PageUnresponsive, 70}},
       {A::None, A::None, A::None, A::None, A::None, A::Reconnect}},
      {"a frame's, the GPU's or a helper's process", {{F::Other, 0}, {F::Other, 1}}, {A::None, A::None}},
      {"the browser lost once, then again",
       {{F::BrowserExited, 0},
        {F::PageExited, 10},
        {F::BrowserExited, 20},
        {F::BrowserExited, 21},
        {F::PageExited, 22}},
       {A::Rebuild, A::Reconnect, A::GiveUp, A::None, A::None}},
  };
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessFailurePolicy policy;
    std::vector<A> actions;
    for (const auto& report : c.reports)
      actions.push_back(policy.react(report.failure, start + std::chrono::seconds(report.second)));
    EXPECT_EQ(actions, c.actions);
  }
}

TEST(ProcessFailurePolicy, ReadsTheWebViewsKinds) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    ProcessFailure failure;
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessFailure::PageExited},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, ProcessFailure::PageUnresponsive},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessFailure::BrowserExited},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessFailure::Other},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, ProcessFailure::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(process_failure_of(c.kind), c.failure) << c.kind;
}

TEST(WindowPlacement, TheLogicalSizeIsScaledFramedAndKeptOnTheWorkArea) {
  // Fails when the window is sized for 96 DPI on a scaled monitor (the old blur and a small
  // window), leaves its monitor, or runs past a small screen's edge.
  const SIZE entry{1280, 840};
  struct Case {
    const char* name;
    UINT dpi;
    RECT frame, work;
    std::optional<POINT> at;
    RECT placed;
  };
  const RECT at100{-8, -31, 8, 8}, at150{-11, -45, 11, 11};  // the frames at 96 and 144 DPI
  const RECT wide{0, 0, 1920, 1040}, large{0, 0, 2560, 1400}, laptop{0, 0, 1920, 1032}, right{1920, 0, 3840, 1040};
  const Case cases[] = {
      {"100 %, centred", 96, at100, wide, std::nullopt, {312, 80, 1608, 959}},
      {"150 %, centred on a large screen", 144, at150, large, std::nullopt, {309, 42, 2251, 1358}},
      {"150 % on a 1920x1080 laptop: the work area at most", 144, at150, laptop, std::nullopt, {0, 0, 1920, 1032}},
      {"a second monitor to the right", 96, at100, right, std::nullopt, {2232, 80, 3528, 959}},
      {"placed by the system, kept inside", 96, at100, wide, POINT{1000, 500}, {624, 161, 1920, 1040}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RECT placed = place_window(entry, c.dpi, c.frame, c.work, c.at);
    EXPECT_EQ(std::vector<LONG>({placed.left, placed.top, placed.right, placed.bottom}),
              std::vector<LONG>({c.placed.left, c.placed.top, c.placed.right, c.placed.bottom}));
  }
  const SIZE least = framed_size({800, 600}, 120, {-9, -38, 9, 9});
  EXPECT_EQ(least.cx, 1018);
  EXPECT_EQ(least.cy, 797);
}

TEST(WindowEvents, TheWebViewFollowsItsWindow) {
  // Fails when keys stay in the empty parent window after a start or Alt+Tab, pop-ups open where
  // the window was, or a minimised window keeps its page drawing.
  struct Case {
    const char* name;
    UINT message;
    WPARAM wparam;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"minimised", WM_SIZE, SIZE_MINIMIZED, {"hidden"}},
      {"restored", WM_SIZE, SIZE_RESTORED, {"visible"}},
      {"maximised", WM_SIZE, SIZE_MAXIMIZED, {"visible"}},
      {"moved", WM_MOVE, 0, {"moved"}},
      {"being moved", WM_MOVING, 0, {"moved"}},
      {"focus", WM_SETFOCUS, 0, {"focus"}},
      {"activated (Alt+Tab)", WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), {"focus"}},
      {"activated by a click", WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), {"focus"}},
      {"deactivated", WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), {}},
      {"activated while minimised", WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), {}},
      {"anything else", WM_PAINT, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    Com<FakeController> controller(new FakeController(&calls));
    tell_web_view(controller.get(), c.message, c.wparam);
    EXPECT_EQ(calls, c.calls);
  }
  tell_web_view(nullptr, WM_SETFOCUS, 0);  // before the web view exists: nothing to tell
}

}  // namespace
