#include "lib/nav/guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fake_context.h"

namespace mh::nav {
namespace {

using namespace std::chrono_literals;

struct Expect {
  bool allow;
  std::string route;
  std::string open;
};

const Expect kAllow{true, "", ""};
const Expect kCancel{false, "", ""};
Expect route(std::string_view text) { return {false, "mh-launcher://localhost/" + std::string(text), ""}; }
Expect opens(std::string text) { return {false, "", std::move(text)}; }

struct Row {
  const char* why;
  std::string url;
  Expect expect;
};

// Wrong here means a page of the remote application, a download link or a crafted address
// would do something other than the documented guard action in the window.
TEST(DecideNavigation, FollowsTheOrderedRulesForEveryKindOfAddress) {
  const Row rows[] = {
      // Back to the launcher.
      {"signed out on a gateway", "https://gw.example/__kiln_launcher?logged_out=1", route("index.html?logged_out=1")},
      {"no query", "http://localhost:3000/__kiln_launcher", route("index.html?reconnect=1")},
      {"empty query", "http://localhost:3000/__kiln_launcher?", route("index.html?reconnect=1")},
      {"flag among others", "https://gw.example/__kiln_launcher?from=app&logged_out=1&x=2", route("index.html?logged_out=1")},
      {"plain substring test", "https://gw.example/__kiln_launcher?was_logged_out=10", route("index.html?logged_out=1")},
      {"query is not decoded", "https://gw.example/__kiln_launcher?logged_out%3D1", route("index.html?reconnect=1")},
      {"fragment does not count", "https://gw.example/__kiln_launcher#logged_out=1", route("index.html?reconnect=1")},
      {"fragment after a query does not count", "https://gw.example/__kiln_launcher?a=1#logged_out=1", route("index.html?reconnect=1")},
      {"trailing slash is another path", "https://gw.example/__kiln_launcher/", kAllow},
      {"path is case-sensitive", "https://gw.example/__KILN_LAUNCHER?logged_out=1", kAllow},
      {"encoded path stays encoded", "https://gw.example/__kiln%5Flauncher", kAllow},
      {"deeper path", "https://gw.example/app/__kiln_launcher", kAllow},
      {"private-network host", "http://192.168.1.5:8080/__kiln_launcher", route("index.html?reconnect=1")},
      {"launcher origin itself", "mh-launcher://localhost/__kiln_launcher?logged_out=1", route("index.html?logged_out=1")},
      {"any scheme with a path", "file:///__kiln_launcher", route("index.html?reconnect=1")},

      // In-app update.
      {"update", "https://gw.example/__app_auto_update", route("index.html?auto_update=1")},
      {"forced update", "https://gw.example/__app_auto_update?force=1", route("index.html?auto_update=1&force=1")},
      {"force=10 contains force=1", "https://gw.example/__app_auto_update?force=10", route("index.html?auto_update=1&force=1")},
      {"noforce=1 contains force=1", "https://gw.example/__app_auto_update?noforce=1", route("index.html?auto_update=1&force=1")},
      {"force=0", "https://gw.example/__app_auto_update?force=0", route("index.html?auto_update=1")},
      {"encoded force is not decoded", "https://gw.example/__app_auto_update?force%3D1", route("index.html?auto_update=1")},
      {"force in the fragment", "https://gw.example/__app_auto_update#force=1", route("index.html?auto_update=1")},
      {"update path with trailing slash", "https://gw.example/__app_auto_update/?force=1", kAllow},
      {"update on the launcher origin", "mh-launcher://localhost/__app_auto_update?force=1", route("index.html?auto_update=1&force=1")},

      // Open in the system browser.
      {"percent-encoded https address", "https://gw.example/__app_open_external?url=https%3A%2F%2Fexample.com%2Fpage%3Fa%3D1",
       opens("https://example.com/page?a=1")},
      {"plain http address", "https://gw.example/__app_open_external?url=http://example.com/", opens("http://example.com/")},
      {"encoded blank before the address", "https://gw.example/__app_open_external?url=%20https://example.com/", opens("https://example.com/")},
      {"plus blanks around the address", "https://gw.example/__app_open_external?url=++https://example.com/+", opens("https://example.com/")},
      {"em space and line break trimmed", "https://gw.example/__app_open_external?url=%E2%80%83https://example.com/%0D%0A",
       opens("https://example.com/")},
      {"plus inside becomes a blank", "https://gw.example/__app_open_external?url=https://example.com/a+b", opens("https://example.com/a b")},
      {"encoded plus stays a plus", "https://gw.example/__app_open_external?url=https://example.com/a%2Bb", opens("https://example.com/a+b")},
      {"ftp value", "https://gw.example/__app_open_external?url=ftp://example.com/", kCancel},
      {"script value", "https://gw.example/__app_open_external?url=javascript:alert(1)", kCancel},
      {"scheme in capitals", "https://gw.example/__app_open_external?url=HTTPS://example.com/", kCancel},
      {"no url item", "https://gw.example/__app_open_external?href=https://example.com/", kCancel},
      {"no query", "https://gw.example/__app_open_external", kCancel},
      {"name is case-sensitive", "https://gw.example/__app_open_external?URL=https://example.com/", kCancel},
      {"two url items, first counts", "https://gw.example/__app_open_external?url=https://first.example/&url=https://second.example/",
       opens("https://first.example/")},
      {"first url item has no '=' and an empty value", "https://gw.example/__app_open_external?url&url=https://second.example/", kCancel},
      {"empty items skipped", "https://gw.example/__app_open_external?&&url=https://example.com/", opens("https://example.com/")},
      {"encoded name decoded", "https://gw.example/__app_open_external?u%72l=https://example.com/", opens("https://example.com/")},
      {"value split at the first '=' only", "https://gw.example/__app_open_external?url=https://example.com/?a=b=c",
       opens("https://example.com/?a=b=c")},
      {"invalid UTF-8 in the value", "https://gw.example/__app_open_external?url=https://example.com/%FF%C3",
       opens("https://example.com/\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"invalid UTF-8 in a name", "https://gw.example/__app_open_external?%FFurl=https://a.example/&url=https://b.example/",
       opens("https://b.example/")},
      {"fragment is not part of the value", "https://gw.example/__app_open_external?url=https://example.com/#top", opens("https://example.com/")},
      {"open path with trailing slash", "https://gw.example/__app_open_external/?url=https://example.com/", kAllow},
      {"open on the launcher origin", "mh-launcher://localhost/__app_open_external?url=https://example.com/", opens("https://example.com/")},

      // Download pages.
      {"downloads page", "https://gw.example/downloads", opens("https://gw.example/downloads")},
      {"downloads folder", "https://gw.example/downloads/", opens("https://gw.example/downloads/")},
      {"file below downloads keeps query and fragment", "https://gw.example/downloads/client-1.1.3.msi?channel=beta#notes",
       opens("https://gw.example/downloads/client-1.1.3.msi?channel=beta#notes")},
      {"downloads over http", "http://localhost:3000/downloads", opens("http://localhost:3000/downloads")},
      {"downloadsx", "https://gw.example/downloadsx", kAllow},
      {"Downloads in capitals", "https://gw.example/Downloads", kAllow},
      {"encoded slash", "https://gw.example/downloads%2Fclient.msi", kAllow},
      {"downloads deeper down", "https://gw.example/app/downloads/", kAllow},
      {"downloads on another scheme", "ftp://gw.example/downloads/", kAllow},
      {"downloads on the launcher origin", "mh-launcher://localhost/downloads/", kAllow},

      // The product's link scheme.
      {"product scheme with host", "moonharbor://open?server=https://gw.example", kCancel},
      {"product scheme opaque", "moonharbor:join/abc", kCancel},
      {"product scheme bare", "moonharbor:", kCancel},
      {"product scheme before reserved path", "moonharbor:///__kiln_launcher?logged_out=1", kCancel},
      {"product scheme before downloads", "moonharbor://gw.example/downloads/x", kCancel},
      {"product scheme in capitals", "MoonHarbor://open", kCancel},
      {"longer scheme name", "moonharbor-beta://open", kAllow},

      // Everything else loads.
      {"about:blank", "about:blank", kAllow},
      {"data address", "data:text/html,%3Cp%3Ehi%3C/p%3E", kAllow},
      {"blob address", "blob:https://gw.example/6f1c2b3a-1111-4222-8333-944455556666", kAllow},
      {"blob whose inner path looks reserved", "blob:https://gw.example/__kiln_launcher", kAllow},
      {"official server", "https://gw.example/?app_client=1", kAllow},
      {"other site", "https://other.example/anything?x=1", kAllow},
      {"launcher route itself", "mh-launcher://localhost/index.html?logged_out=1", kAllow},
      {"local file", "file:///home/user/page.html", kAllow},
      {"mail address", "mailto:someone@example.com", kAllow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.why) + ": " + row.url);
    const NavigationDecision d = decide_navigation(row.url);
    EXPECT_EQ(d.allow, row.expect.allow);
    EXPECT_EQ(d.launcher_route, row.expect.route);
    EXPECT_EQ(d.open_in_browser, row.expect.open);
  }
}

using mh::testing::RecordingOpener;
using mh::testing::RecordingShell;

struct Scheduled {
  std::chrono::milliseconds delay;
  std::function<void()> action;
};

class NavigationFollowups : public ::testing::Test {
protected:
  DetachedScheduler recorder() {
    return [this](std::chrono::milliseconds delay, std::function<void()> action) {
      scheduled.push_back({delay, std::move(action)});
    };
  }
  RecordingShell shell;
  RecordingOpener opener;
  std::vector<Scheduled> scheduled;
};

// Wrong here means the launcher would load inside the cancelled navigation or not at all.
TEST_F(NavigationFollowups, LauncherRouteIsLoadedOnlyWhenTheDelayHasPassed) {
  carry_out_navigation_followups(shell, opener, decide_navigation("https://gw.example/__kiln_launcher?logged_out=1"),
                                 recorder());
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].delay, 25ms);
  EXPECT_TRUE(shell.navigations.empty()) << "navigated before the delay";
  scheduled[0].action();
  EXPECT_EQ(shell.navigations, std::vector<std::string>{"mh-launcher://localhost/index.html?logged_out=1"});
  EXPECT_TRUE(opener.opened.empty());
}

// Wrong here means an address the remote application hands over never reaches the browser, or is
// opened on the main thread while the web view waits.
TEST_F(NavigationFollowups, BrowserOpenRunsOnItsOwnThreadAndSwallowsFailure) {
  opener.failure = "no handler";
  carry_out_navigation_followups(shell, opener, decide_navigation("https://gw.example/downloads/a.msi"), recorder());
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].delay, 0ms);
  EXPECT_TRUE(opener.opened.empty()) << "opened inside the decision";
  EXPECT_NO_THROW(scheduled[0].action());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://gw.example/downloads/a.msi"});
  EXPECT_TRUE(shell.navigations.empty());
}

// Wrong here means an ordinary page load or a blocked link would trigger a window or browser action.
TEST_F(NavigationFollowups, AllowedAndPlainCancelledNavigationsStartNothing) {
  for (const char* url : {"https://gw.example/", "moonharbor://open", "https://gw.example/__app_open_external?url=ftp://x/"}) {
    SCOPED_TRACE(url);
    carry_out_navigation_followups(shell, opener, decide_navigation(url), recorder());
  }
  EXPECT_TRUE(scheduled.empty());
}

// Wrong here means a thread that cannot be started would throw through the web view's callback.
TEST_F(NavigationFollowups, SchedulerFailureIsDroppedQuietly) {
  const DetachedScheduler failing = [](std::chrono::milliseconds, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_NO_THROW(carry_out_navigation_followups(shell, opener, decide_navigation("https://gw.example/__kiln_launcher"), failing));
  EXPECT_NO_THROW(carry_out_navigation_followups(shell, opener, decide_navigation("https://gw.example/downloads"), failing));
  EXPECT_TRUE(shell.navigations.empty());
  EXPECT_TRUE(opener.opened.empty());
}

// Wrong here means the follow-ups would not reach the application's shell and opener, or would
// run on the main thread.
TEST(NavigationFollowupsOnThreads, ActionsReachTheApplicationSeamsFromOtherThreads) {
  // Leaked on purpose when a wait times out: a late detached thread must still find it alive.
  auto* fake = new mh::testing::FakeContext;
  const auto caller = std::this_thread::get_id();

  carry_out_navigation_followups(fake->ctx, decide_navigation("https://gw.example/__app_auto_update?force=1"));
  carry_out_navigation_followups(fake->ctx, decide_navigation("https://gw.example/__app_open_external?url=https://x.example/"));

  ASSERT_TRUE(mh::testing::wait_until(fake->shell.mutex, fake->shell.changed, [&] { return !fake->shell.navigations.empty(); }));
  ASSERT_TRUE(mh::testing::wait_until(fake->opener.mutex, fake->opener.changed, [&] { return !fake->opener.opened.empty(); }));
  EXPECT_EQ(fake->shell.navigations, std::vector<std::string>{"mh-launcher://localhost/index.html?auto_update=1&force=1"});
  EXPECT_NE(fake->shell.thread, caller);
  EXPECT_EQ(fake->opener.opened, std::vector<std::string>{"https://x.example/"});
  EXPECT_NE(fake->opener.thread, caller);
  delete fake;
}

}  // namespace
}  // namespace mh::nav
